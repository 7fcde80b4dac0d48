#pragma once

// The texts of the public contact view, its sheet, import and export.
void RegisterContactStrings();
