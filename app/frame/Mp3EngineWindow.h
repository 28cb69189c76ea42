// The MP3 decoder host's hidden window, handled on the user-interface thread.
#pragma once
#include "audio/Mp3Engine.h"

// Makes the host create its window on the GUI thread from now on.
void InstallGuiMp3EngineWindow();
