/* The test interface of libfpgasim, the stand-in of the FPGA card's driver.
 *
 * The library answers open, write, ioctl and close for the device nodes
 * "/dev/QKDR..." in the process that loads it (see README.md) and passes
 * every other path and descriptor to the C library. These functions set up
 * and inspect the card it stands for. All are thread-safe. */
#ifndef FPGASIM_H
#define FPGASIM_H

#include <stddef.h>
#include <stdint.h>

#define FPGASIM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The fault key of every command code, and of zero-length writes. */
#define FPGASIM_ANY_COMMAND (-1)
#define FPGASIM_PROBE 0x100

/* Fault kinds: what the driver does with a write that matches. */
enum {
    FPGASIM_NO_ANSWER = 1,   /* the buffer is left as it was; the write reports done */
    FPGASIM_ECHO_32 = 2,     /* bytes 0-31 left as they were, every later byte inverted */
    FPGASIM_WRITE_ERROR = 3, /* the write fails with errno `value`, the buffer untouched */
    FPGASIM_SHORT_WRITE = 4, /* the write reports `value` bytes (below the length) */
    FPGASIM_STATUS = 5,      /* the command is not run; the reply is status `value`, m = 0 */
    FPGASIM_REPLY_LENGTH = 6, /* the command runs; its reply length field becomes `value` */
    FPGASIM_DELAY = 7,        /* the write waits `value` ms (the driver held), then runs */
    FPGASIM_HOLD = 8          /* the write waits for fpgasim_release, at most `value` ms
                                 (0: 10000), other writes going on meanwhile; then runs */
};

/* Back to the state at load: card (PINs, access state, challenge, APDU
 * reply, containers: all free, no key pairs, certificates or trust lists),
 * faults, node errors and the log. Open descriptors stay open. */
FPGASIM_API void fpgasim_reset(void);

/* Injects a fault for writes of `command` (0-255, FPGASIM_ANY_COMMAND or
 * FPGASIM_PROBE) for `count` uses (0: every use until cleared). The first
 * matching fault, in the order injected, applies to a write. 0, or -1 for a
 * bad command or kind. */
FPGASIM_API int fpgasim_inject(int command, int kind, uint32_t value, unsigned count);
/* The same fault, applying only after `skip` matching writes have passed
 * (skip 2 on 0x01: the third bulk exchange and on). */
FPGASIM_API int fpgasim_inject_after(int command, unsigned skip, int kind, uint32_t value,
                                     unsigned count);
/* The fault for the nth write of `command` from now on (1: the next one),
 * once. Every write of the command counts, also one that an earlier fault
 * takes. -1 for nth 0. */
FPGASIM_API int fpgasim_inject_nth(int command, unsigned nth, int kind, uint32_t value);
/* Held writes (FPGASIM_HOLD). fpgasim_wait_held: waits at most `ms` for a
 * write to be held; the number held. fpgasim_release: lets every held write
 * go on; the number it let go. fpgasim_reset releases them too. */
FPGASIM_API int fpgasim_wait_held(unsigned ms);
FPGASIM_API int fpgasim_release(void);
/* Makes the control call `code` fail with errno `error` for `count` uses. */
FPGASIM_API int fpgasim_inject_control(uint32_t code, int error, unsigned count);
FPGASIM_API void fpgasim_clear_faults(void);

/* Makes open of `path` fail with errno `error` (0 lets it open again). */
FPGASIM_API int fpgasim_set_node_error(const char* path, int error);

/* A card reset: every descriptor open now goes stale, its writes (the
 * zero-length probe too) failing with EACCES from now on; nodes opened
 * later work. The access state drops to 0 and the pending challenge goes;
 * the rest of the card's state stays. */
FPGASIM_API void fpgasim_card_reset(void);
/* The node descriptors open now (stale ones included). */
FPGASIM_API int fpgasim_open_node_count(void);
/* The identifier the next key object takes, counting on from it (the
 * default 1; kept by fpgasim_reset only when set in the settings file).
 * -1 for 0. */
FPGASIM_API int fpgasim_set_key_object_start(uint32_t first);

/* Moves the 512-byte user block into memory shared with the processes this
 * one forks afterwards, so that they write one card's block; it stays
 * shared (fpgasim_reset leaves it). fpgasim_user_block_reads: the reads
 * (0x70) answered on the shared block by any of these processes. */
FPGASIM_API int fpgasim_share_user_block(void);
FPGASIM_API uint32_t fpgasim_user_block_reads(void);

/* The log since the last clear, one line per call, each ending in '\n'.
 * Copies at most capacity - 1 bytes and a terminator; returns the length
 * of the whole text. */
FPGASIM_API size_t fpgasim_log(char* out, size_t capacity);
FPGASIM_API void fpgasim_clear_log(void);

/* The card's PINs, as the access commands compare them: the bytes up to the
 * terminator, at most 8, zero-padded to 8. A null PIN is left as it is. */
FPGASIM_API void fpgasim_set_pins(const char* user, const char* so);
FPGASIM_API uint32_t fpgasim_access_state(void);
FPGASIM_API void fpgasim_set_access_state(uint32_t state);
/* The pending challenge of 0x60; 1 and the 8 bytes when there is one. */
FPGASIM_API int fpgasim_challenge(uint8_t out[8]);
/* What the APDU command 0x63 answers from now on (at most 1020 bytes);
 * null goes back to the default, the APDU followed by 90 00. */
FPGASIM_API int fpgasim_set_apdu_reply(const uint8_t* reply, size_t length);

/* The key containers (0-9 RSA, 10-19 SM2, two key pairs each; a card of
 * fewer has containers 0 to count - 1).
 * fpgasim_set_container_count: makes the card one of 1-20 containers (as
 * the settings' "containers"; fpgasim_reset goes back to the count at
 * load); those from the count on are emptied and every container command
 * on them is refused with 0x6A82. 0, or -1 for another count.
 * fpgasim_container_name: the name's length (0: free), copying at most
 * capacity - 1 bytes and a terminator; -1 for a container the card does
 * not have.
 * fpgasim_set_container_name: names a container directly, also with a name
 * longer than a name frame can carry (at most 1020 bytes, as a faulty card
 * might answer); null or "" frees it. 0, or -1.
 * fpgasim_container_key: the length of the key pair's blob (RSA 588 or, for
 * a public key only, 140; SM2 104; 0: no key pair), copied when capacity
 * holds it; -1 for a bad container or key index.
 * fpgasim_set_container_key: puts a blob of the container's family there
 * (null: no key pair); -1 for a bad address or a blob the card refuses. */
FPGASIM_API int fpgasim_set_container_count(unsigned count);
FPGASIM_API int fpgasim_container_name(unsigned container, char* out, size_t capacity);
FPGASIM_API int fpgasim_set_container_name(unsigned container, const char* name);
FPGASIM_API int fpgasim_container_key(unsigned container, unsigned key, uint8_t* out,
                                      size_t capacity);
FPGASIM_API int fpgasim_set_container_key(unsigned container, unsigned key, const uint8_t* blob,
                                          size_t length);

/* The block cipher's keys. Key objects are the driver's 60-byte objects
 * by identifier (from 1); card slots 0-7 hold loaded keys.
 * fpgasim_key_object: 1 and the object's bytes, or 0 for no such object.
 * fpgasim_key_object_count: the objects allocated and not freed.
 * fpgasim_set_key_object_exportable: sets byte 0 of the object (0 or 1).
 * fpgasim_force_reload: empties the object's card slot and sets its reload
 * flag, as when the driver gives the slot to another object.
 * fpgasim_slot_key: 1 with the key and card algorithm number loaded in the
 * slot (alg may be null), 0 for an empty slot.
 * fpgasim_stored_key: 1 with the stored key at the index, 0 for none.
 * fpgasim_set_stored_key: stores a key at the index (null: deletes it). */
FPGASIM_API int fpgasim_key_object(uint32_t id, uint8_t out[60]);
FPGASIM_API int fpgasim_key_object_count(void);
FPGASIM_API int fpgasim_set_key_object_exportable(uint32_t id, int exportable);
FPGASIM_API int fpgasim_force_reload(uint32_t id);
FPGASIM_API int fpgasim_slot_key(uint32_t slot, uint8_t key[16], uint32_t* alg);
FPGASIM_API int fpgasim_stored_key(uint32_t index, uint8_t key[16]);
FPGASIM_API int fpgasim_set_stored_key(uint32_t index, const uint8_t key[16]);

/* A card key as an OpenSSL key (the caller frees it with EVP_PKEY_free):
 * an RSA or SM2 blob of the card's formats (a pair or private blob gives
 * the private key too; an SM2 private blob alone gets its point D·G), or a
 * container's key pair. Null for a blob the card would not read or an
 * empty key pair. */
struct evp_pkey_st;
FPGASIM_API struct evp_pkey_st* fpgasim_blob_pkey(const uint8_t* blob, size_t length);
FPGASIM_API struct evp_pkey_st* fpgasim_container_pkey(unsigned container, unsigned key);

#ifdef __cplusplus
}  // extern "C"

#include <string>

/* The whole log as a string. */
inline std::string fpgasim_log_text() {
    std::string text(fpgasim_log(nullptr, 0), '\0');
    if (!text.empty()) {
        std::string buffer(text.size() + 1, '\0');
        fpgasim_log(buffer.data(), buffer.size());
        text.assign(buffer.data(), text.size());
    }
    return text;
}
#endif

#endif /* FPGASIM_H */
