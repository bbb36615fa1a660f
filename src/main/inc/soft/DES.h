// Software DES (FIPS 46-3) in ECB mode, single and as triple DES in the
// encrypt-decrypt-encrypt form with two keys (K1, K2, K1) or three (K1, K2,
// K3). A setup call expands the keys into the calling thread's schedule;
// the block calls that follow on that thread use it. Threads never share a
// schedule. Keys are 8 bytes per DES key, parity bits ignored; decrypt is 0
// for encryption, anything else for decryption.
#pragma once

#include <cstdint>

// Two-key triple DES: encryption is E(K1) D(K2) E(K1), decryption its
// inverse D(K1) E(K2) D(K1). key16 is K1 then K2.
void TriDesEncryptInit_128(const uint8_t* key16, uint8_t decrypt);
// Three-key triple DES: E(K1) D(K2) E(K3), decryption D(K3) E(K2) D(K1).
void TriDesEncryptInit_192(const uint8_t* key24, uint8_t decrypt);
// The three stages of the last triple-DES setup over each 8-byte block of
// in (ECB), into out (which may be in). Returns the bytes processed: the
// whole blocks of n, or 0 when the thread has no triple-DES schedule.
int TriDesEncrypt(int n, const uint8_t* in, uint8_t* out);

// Single DES.
void DesEncryptInit(const uint8_t* key8, uint8_t decrypt);
// As TriDesEncrypt, with the last single-DES setup.
uint32_t DesEncrypt(uint32_t n, const uint8_t* in, uint8_t* out);

// Wipes the calling thread's schedules (single and triple); block calls then
// process nothing until the next setup.
void DesWipeSchedule();
