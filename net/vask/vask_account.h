// Account sign-in through the lobby service: a browser sign-in, the account
// secret kept in a file of the player's own, the proof of that secret over a
// server nonce, and the session token that the lobby hello carries.
//
// Requests go to the lobby server's host and port: plain HTTP/1.1 for a
// ws:// lobby, HTTPS (certificate checked as on the websocket) for wss://,
// since the secret and the session arrive in the answers. Every exchange
// runs on a worker thread, one job at a time (login, session, handle,
// sign-out); the launcher polls the state and the texts. The worker and the
// launcher share the account record under a lock, and its flags are atomic.
//
// The secret file: one line "<player id> <secret>\n" in the program's own
// folder of the user's data home (folder 0700, file 0600, written through a
// temporary file and a rename). An older file beside the executable or in
// the working folder is read once and moved there. The secret and the
// session token are never printed, and only proofs derived from the secret
// leave the machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/checksum/sha256.h"

// Account states.
enum VaskAccountState {
  kVaskAccountSignedOut = 0,
  kVaskAccountWorking = 1,
  kVaskAccountSignedIn = 2,
  kVaskAccountError = 3,
};

// The place of an older secret file to take over (beside the executable);
// null or empty: "netplay_secret" in the working folder only.
void vask_account_set_secret_path(const char* path);
// Aims the account at the lobby of this URL (null: the default port 8765 on
// an empty host) and, once per process, reads the secret file.
void vask_account_init(const char* lobby_url);
// Starts the automatic session job once, when a secret is held.
void vask_account_pump();
// 0 when the server said it offers no sign-in.
int vask_account_available();
// Starts a browser sign-in (a running job is cancelled first): 0, or -1.
int vask_account_login_begin();
int vask_account_state();
// Copies of the account's texts, valid until the next call of the same
// accessor on this thread. The session is a secret: it goes to the lobby
// and is never printed.
const char* vask_account_handle();
const char* vask_account_username();
const char* vask_account_error();
const char* vask_account_session();
// Starts the sign-out job: 0, or -1 while another job runs.
int vask_account_sign_out();
// Asks for a new handle and waits (4 s at most) for the answer: 0, or -1
// (another job runs, an empty handle, or the error text says why).
int vask_account_set_handle(const char* handle);

// Opens an http:// or https:// URL in the player's browser: 1, or 0 (any
// other scheme, spaces or control bytes in it, or no browser started).
int vask_open_url(const char* url);

// SHA-256 (the program's one implementation) and HMAC-SHA256.
struct vask_sha256_ctx {
  psx_sha256_ctx impl;
};
void vask_sha256_init(vask_sha256_ctx* ctx);
void vask_sha256_update(vask_sha256_ctx* ctx, const void* data, size_t len);
void vask_sha256_final(vask_sha256_ctx* ctx, uint8_t out[32]);
void vask_sha256_compute(const void* data, size_t len, uint8_t out[32]);
void vask_hmac_sha256(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[32]);

// Tests.
// Replaces the browser opener (null restores xdg-open).
void vask_account_set_opener_for_test(int (*open)(const char* url));
// Replaces the waits between polls and retries (null restores sleeping).
void vask_account_set_sleep_for_test(void (*sleep_ms)(int ms));
// Waits for a running job, then forgets everything: signed out, the secret
// file unread, the automatic session not tried.
void vask_account_reset_for_test();
// 1 while a job runs.
int vask_account_busy();
// The host and port the requests go to.
void vask_account_server(char* host, size_t size, int* port);
// Where the secret file is kept ("" when the user has no data folder).
const char* vask_account_secret_file();
