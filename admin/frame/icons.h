#pragma once

// The tool's one set of feature icons: image n is the icon of feature n (35 the log files,
// 36 Help), taken from the desktop's icon theme with a picture of the style as fallback.
// The tree, the caption bar, the lists and the index pages all take them from here.

#include <QIcon>

QIcon FeatureIcon(int iconIndex);
// The theme name tried first for the image (empty for an index out of range).
const char* FeatureIconName(int iconIndex);
