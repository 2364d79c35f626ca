#pragma once
// The application: the one window with its web view, the schemes, the bridge and the host services.
namespace kartello::host {

// Process entry; returns the exit code.
int run_app(int argc, char** argv);

}  // namespace kartello::host
