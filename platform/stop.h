#pragma once

// The stop check every long loop calls once per unit of work. The GUI's
// version pumps the event queue and returns the user's stop flag; the
// command line's returns the Ctrl-C flag. Non-zero means stop.
using StopCallback = unsigned char (*)(void* userData);

struct StopCheck {
    StopCallback callback = nullptr;
    void* userData = nullptr;

    bool operator()() const { return callback != nullptr && callback(userData) != 0; }
};
