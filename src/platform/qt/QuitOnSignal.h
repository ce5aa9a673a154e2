#pragma once

// Makes SIGINT and SIGTERM quit the application through its event loop, so a stop from the terminal
// or the service manager ends the server like closing its window: cleanly, with exit status 0.
void QuitOnSignal();
