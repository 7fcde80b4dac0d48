#pragma once

// The string table of the group views, their sheet and dialogs.
void RegisterGroupStrings();
