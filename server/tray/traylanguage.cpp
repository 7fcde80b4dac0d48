#include "server/tray/traylanguage.h"

#include "server/foundation/serverstate.h"
#include "trayui/traytexts.h"

void UseServerLanguageName() {
    SetLanguageNameStore({[] { return GetServerNames().languageName; },
                          [](const std::string& language) {
                              UpdateServerNames([&](ServerNames& names) { names.languageName = language; });
                          }});
}
