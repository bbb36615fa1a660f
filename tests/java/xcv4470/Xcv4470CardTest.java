package mardek.common.ciphrel.jni.xcv4470;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

/**
 * A test class on the card of {@link Xcv4470Card}: each test starts on a
 * fresh card and leaves no key object or context behind. A subclass's own
 * {@code @AfterEach} runs before the check.
 */
abstract class Xcv4470CardTest {
    @BeforeEach
    void freshCard() {
        Xcv4470Card.fresh();
    }

    @AfterEach
    void nothingLeftBehind() {
        Xcv4470Card.nothingLeft();
    }
}
