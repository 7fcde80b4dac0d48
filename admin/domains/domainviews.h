#pragma once

// Registers the feature views of this folder with the connection windows. Called once by the
// program at start (admin/frame/main.cpp), before the first connection window opens; a view
// folder's static library would drop views that registered themselves.
void RegisterDomainViews();
