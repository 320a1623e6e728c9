// Starting the application when the user logs in.
#pragma once

namespace utils {

// Whether the application is registered to start at login.
bool getLaunchOnStart();
// Registers (true) or unregisters (false) the application; true when the requested state now holds.
bool setLaunchOnStart(bool enable);

} // namespace utils
