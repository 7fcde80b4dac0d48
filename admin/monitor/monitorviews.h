#pragma once

// Registers the monitoring views with the connection windows. Called once by the program at
// start (admin/frame/main.cpp), before the first connection window opens.
void RegisterMonitorViews();
