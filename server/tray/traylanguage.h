// The tray keeps the language name in the server's shared state, where the
// rest of the server reads it.
#pragma once

// Points the tray texts at the server's language name; may be called again.
void UseServerLanguageName();
