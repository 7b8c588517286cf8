#pragma once

#include <cstdint>
#include <string>

namespace Lumerant
{

/** How a sound-library call is made: synchronous calls wait up to a deadline,
    asynchronous ones carry none. */
enum class SoundLibraryCallForm
{
    synchronous,
    asynchronous
};

struct SoundLibraryDeadlines
{
    /** An rpc made with this deadline arms no timer. */
    static constexpr std::int32_t none = -1;
    /** The remap table takes the instrument a long time whatever the
        application's call deadline. */
    static constexpr std::int32_t remapTableMinimumMs = 30000;
    static constexpr std::int32_t deleteViewMs = 500;

    /** The deadline of one SoundLibraryService method (its name as the
        service declares it, e.g. "ReadRecord"), from the client's call and
        long deadlines as they stand at the moment of the call. Methods sent
        only asynchronously, and every asynchronous form, get none. A name the
        service does not declare gets the call deadline. */
    static std::int32_t forMethod (const std::string& method, std::int32_t callDeadlineMs,
                                   std::int32_t longDeadlineMs,
                                   SoundLibraryCallForm form = SoundLibraryCallForm::synchronous) noexcept;
};

} // namespace Lumerant
