#pragma once

// Registers the views of this folder with the connection windows. Called once by the program at
// start (admin/frame/main.cpp), before the first connection window opens.
void RegisterUserViews();
