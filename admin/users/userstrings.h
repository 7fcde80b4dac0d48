#pragma once

// Adds the numbered texts of the user views to the view kit's string table.
void RegisterUserStrings();
