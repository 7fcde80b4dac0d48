// Moves an old webmail layout (customer pages directly under "webmail") to
// the current one served from "webmail/www"; does nothing once current.
#pragma once

void UpgradeWebmailFolders();
