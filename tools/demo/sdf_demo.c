/*
 * Drives the ztkdm library end to end through its public header only: opens
 * the device (the modules under ZTKDM_DEVICE_DIR, or /dev), prints what it
 * learns, and closes it. Exit status 0 when every call succeeded.
 */
#include <stdio.h>
#include <string.h>

#include "sdf.h"

static int check(const char *what, unsigned int rc) {
    if (rc != SDR_OK) {
        fprintf(stderr, "%s failed: 0x%08x\n", what, rc);
        return 0;
    }
    return 1;
}

static void print_text(const char *label, const unsigned char *field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != 0) ++n;
    printf("  %-16s %.*s\n", label, (int)n, (const char *)field);
}

int main(void) {
    SGD_HANDLE device = NULL, session = NULL;
    DEVICEINFO infos[4];
    unsigned int count = 4, i, length;
    char text[64];
    DeviceStatus status;
    int ok = 1;

    if (!check("SDF_OpenDevice", SDF_OpenDevice(&device))) return 1;
    ok = check("SDF_OpenSession", SDF_OpenSession(device, &session));
    if (ok) ok = check("SDF_GetDeviceInfoEx", SDF_GetDeviceInfoEx(session, infos, &count));
    if (ok) {
        printf("device with %u module(s)\n", count);
        for (i = 0; i < count; ++i) {
            printf(" module %u%s\n", i, i == 0 ? " (primary)" : "");
            print_text("issuer", infos[i].IssuerName, sizeof infos[i].IssuerName);
            print_text("device name", infos[i].DeviceName, sizeof infos[i].DeviceName);
            print_text("serial", infos[i].DeviceSerial, sizeof infos[i].DeviceSerial);
            printf("  %-16s 0x%08x 0x%08x\n", "asym abilities", infos[i].AsymAlgAbility[0],
                   infos[i].AsymAlgAbility[1]);
            printf("  %-16s 0x%08x\n", "sym abilities", infos[i].SymAlgAbility);
            printf("  %-16s 0x%08x\n", "hash abilities", infos[i].HashAlgAbility);
        }
    }
    length = sizeof text;
    memset(text, 0, sizeof text);
    if (ok) ok = check("SDF_GetFirmwareVersion", SDF_GetFirmwareVersion(session, text, &length));
    if (ok) printf("firmware          %s\n", text);
    length = sizeof text;
    if (ok) ok = check("SDF_GetLibraryVersion", SDF_GetLibraryVersion(session, text, &length));
    if (ok) printf("library version   %s\n", text);
    if (ok) ok = check("ZTCSM_GetCurrentStatus", ZTCSM_GetCurrentStatus(session, &status));
    if (ok) printf("status word 0     0x%08x\n", status.words[0]);

    if (session != NULL) ok &= check("SDF_CloseSession", SDF_CloseSession(session));
    ok &= check("SDF_CloseDevice", SDF_CloseDevice(device));
    printf(ok ? "all calls succeeded\n" : "a call failed\n");
    return ok ? 0 : 1;
}
