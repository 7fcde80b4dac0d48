#pragma once

// The numbered texts of the filter, ETRN, monitoring and signature views and their dialogs.
// Adding them again replaces them with the same texts.
void AddMailSettingsTexts();
