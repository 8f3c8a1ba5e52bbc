#pragma once

// Gives the application object the launcher's name, version and maker, which Qt's settings,
// folders and the desktop take over. The program and the window test that starts like it call
// this right after the application object exists.
void applyAppIdentity();
