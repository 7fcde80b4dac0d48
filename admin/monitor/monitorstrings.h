#pragma once

// The numbered texts of the monitoring views.
void RegisterMonitorStrings();
