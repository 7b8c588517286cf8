#pragma once

#include "client/ValueUtilities.h"

#include <gtest/gtest.h>

#include <optional>

// Runs a float case twice: in the thread's default mode and in the library's
// own (denormals flushed), which every library thread runs in.
template <typename Body>
void inBothFloatingPointModes (Body&& body)
{
    for (const bool flushed : { false, true })
    {
        SCOPED_TRACE (flushed ? "library floating-point mode" : "default floating-point mode");
        std::optional<Lumerant::ScopedFloatingPointMode> mode;
        if (flushed)
            mode.emplace();
        body();
    }
}
