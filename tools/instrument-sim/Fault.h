#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace InstrumentSim {

/** The error a reply header reports instead of a response. */
struct ErrorStatus
{
    int status = 4; // rpc_response_header APPLICATION_ERROR; any value may be sent
    int32_t applicationError = 0;
    std::string text;
};

/**
 * How one reply departs from a well-formed answer. The fields combine freely;
 * the factories below only set the one field their name says.
 *
 * The method's handler still runs for every fault except an error status (the
 * instrument then refuses the call), so "no reply" behaves like a reply lost
 * on its way back.
 */
struct Fault
{
    enum class Id
    {
        same,
        fiveBytes,  // the first 5 bytes of the request's identifier
        nineBytes,  // the identifier followed by one extra byte
        unknown     // 8 bytes the client never sent
    };

    enum class Frames
    {
        all,
        endAfterId,  // delimiter and identifier only
        noPayload    // delimiter, identifier and header, no response frame
    };

    std::chrono::milliseconds delay { 0 };
    bool noReply = false;
    std::optional<ErrorStatus> error;
    /** Written as field 1 after the response, so it overrides the handler's
        result whatever its value (also values the enum does not declare). */
    std::optional<int64_t> result;
    std::optional<std::string> payload;  // raw response bytes in place of the handler's
    std::optional<std::string> header;   // raw response-header bytes
    std::string delimiter;               // non-empty: a malformed first frame
    Id id = Id::same;
    Frames frames = Frames::all;
    bool duplicate = false;
    /** Kept back until SimulatedInstrument::releaseHeld, to reorder replies. */
    bool hold = false;

    static Fault delayed (std::chrono::milliseconds d)        { Fault f; f.delay = d; return f; }
    static Fault noAnswer()                                   { Fault f; f.noReply = true; return f; }
    static Fault errorStatus (int32_t applicationError, std::string text, int status = 4)
    {
        Fault f;
        f.error = ErrorStatus { status, applicationError, std::move (text) };
        return f;
    }
    static Fault resultCode (int64_t r)                       { Fault f; f.result = r; return f; }
    static Fault rawPayload (std::string bytes)               { Fault f; f.payload = std::move (bytes); return f; }
    static Fault emptyPayload()                               { return rawPayload ({}); }
    static Fault badHeader (std::string bytes = "\xff\xff\xff") { Fault f; f.header = std::move (bytes); return f; }
    static Fault endAfterId()                                 { Fault f; f.frames = Frames::endAfterId; return f; }
    static Fault missingPayloadFrame()                        { Fault f; f.frames = Frames::noPayload; return f; }
    static Fault nonEmptyDelimiter (std::string bytes = "x")  { Fault f; f.delimiter = std::move (bytes); return f; }
    static Fault idShape (Id shape)                           { Fault f; f.id = shape; return f; }
    static Fault duplicated()                                 { Fault f; f.duplicate = true; return f; }
    static Fault held()                                       { Fault f; f.hold = true; return f; }
};

} // namespace InstrumentSim
