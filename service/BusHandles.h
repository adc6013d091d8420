#pragma once

#include <systemd/sd-bus.h>

#include <cstdlib>

// Frees what sd-bus hands out, at every exit of a call.
struct BusError {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    ~BusError() { sd_bus_error_free(&error); }
};
struct BusMessage {
    sd_bus_message* message = nullptr;
    ~BusMessage() { sd_bus_message_unref(message); }
};
struct BusText {
    char* text = nullptr;
    ~BusText() { std::free(text); }
};
// A connection of one's own, flushed and closed at the end.
struct BusConnection {
    sd_bus* bus = nullptr;
    ~BusConnection() { sd_bus_flush_close_unref(bus); }
};
