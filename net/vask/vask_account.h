// Account sign-in through the lobby service: the signed-in session the lobby
// hello carries.
//
// Only the session accessor exists in this build; sign-in itself (the HTTP
// exchange, the worker and the secret file) is not built yet, so no account
// is ever signed in and the session text is empty. Called on the thread that
// pumps the lobby.
#pragma once

// The session token of the signed-in account, "" when signed out. A secret:
// callers send it to the lobby and never print it.
const char* vask_account_session();
