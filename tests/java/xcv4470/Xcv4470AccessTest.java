package mardek.common.ciphrel.jni.xcv4470;

import static mardek.common.ciphrel.jni.xcv4470.XCV4470JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv4470.Xcv4470Card.*;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import mardek.common.ciphrel.holder.IntHolder;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.FpgaSim;

/** Logon always sends the PIN and takes the card's verdict; the access state reaches the holder. */
class Xcv4470AccessTest extends Xcv4470CardTest {
    // Logged on again before the check that follows every test.
    @AfterEach
    void restoreAccessState() {
        FpgaSim.setAccessState(1);
    }

    static boolean pinSent() {
        return FpgaSim.writes().stream().anyMatch(w -> w.command() == 0x41);
    }

    @Test
    void logonInEveryStateWithRightWrongAndNullPin() {
        String[] pins = {PIN, "27182818", null};
        for (int state = 0; state <= 2; state++) {
            for (String pin : pins) {
                String what = "state " + state + ", PIN " + pin;
                FpgaSim.setAccessState(state);
                FpgaSim.clearLog();
                boolean right = PIN.equals(pin);
                assertEquals(right, _jni_AMS_ULogon(pin), what);
                assertEquals(pin != null, pinSent(), what + ": PIN sent");
                assertEquals(right ? 1 : state, FpgaSim.accessState(), what + ": state after");
            }
        }
    }

    @Test
    void logonFailsWhenTheStateCannotBeRead() {
        FpgaSim.setAccessState(1);
        FpgaSim.inject(0x40, FpgaSim.STATUS, 0x6F00, 1);
        assertFalse(_jni_AMS_ULogon(PIN));
        assertFalse(pinSent());
    }

    @Test
    void getAcSetsValueAndLogoffDropsTheState() {
        IntHolder holder = new IntHolder();
        for (int state = 0; state <= 2; state++) {
            FpgaSim.setAccessState(state);
            assertTrue(_jni_AMS_GetAC(holder));
            assertEquals(state, holder.value);
        }
        holder.value = 77;
        FpgaSim.inject(0x40, FpgaSim.STATUS, 0x6F00, 1);
        assertFalse(_jni_AMS_GetAC(holder));
        assertEquals(77, holder.value, "untouched after a failure");
        assertFalse(_jni_AMS_GetAC(null));

        FpgaSim.setAccessState(1);
        assertTrue(_jni_AMS_Logoff());
        assertEquals(0, FpgaSim.accessState());
        assertEquals(-100105, _jni_GenRandom(8, holder(8)), "logged off: no context");
    }
}
