/*
 * Chooses the deadline a SoundLibraryService call should carry, from the method's name. A fixed
 * table sorts methods into kinds, and forMethod finds the kind by exact name. It then turns the
 * kind into milliseconds: the caller's current call or long deadline, a fixed constant, or none
 * for anything asynchronous.
 */
#include "client/SoundLibraryDeadlines.h"

#include <algorithm>
#include <cstring>

namespace Lumerant
{

namespace
{
    enum class Kind
    {
        call,
        longCall,
        remapTable,
        deleteView,
        asynchronousOnly
    };

    struct Entry
    {
        const char* method;
        Kind kind;
    };

    // Every method of the service; the ones not listed take the call deadline.
    constexpr Entry table[] = {
        { "DeleteView", Kind::deleteView },
        { "GetMultiSampleRemapTable", Kind::remapTable },
        { "ImportFile", Kind::longCall },
        { "ImportFolder", Kind::longCall },
        { "ImportFromBuffer", Kind::longCall },
        { "UpdateObjectInfo", Kind::longCall },
        { "ExportToBuffer", Kind::longCall },
        { "RebuildDatabase", Kind::longCall },
        { "ReadMultipleRecords", Kind::longCall },
        { "UpdateMetadata", Kind::longCall },
        { "DeleteSound", Kind::longCall },
        { "DeleteAllSoundsForType", Kind::longCall },
        { "DuplicateSound", Kind::longCall },
        { "ExportAll", Kind::asynchronousOnly },
        { "ExportLibrary", Kind::asynchronousOnly },
        { "ExportSoundList", Kind::asynchronousOnly },
        { "ExportSoundListBundle", Kind::asynchronousOnly },
        { "UpdateProgramInPerformance", Kind::asynchronousOnly },
        { "PerformSoundConversionTasks", Kind::asynchronousOnly },
        { "GenerateReport", Kind::asynchronousOnly },
    };
} // namespace

std::int32_t SoundLibraryDeadlines::forMethod (const std::string& method, std::int32_t callDeadlineMs,
                                               std::int32_t longDeadlineMs, SoundLibraryCallForm form) noexcept
{
    // The asynchronous form returns before the lookup, so even long-call methods get none this
    // way.
    if (form == SoundLibraryCallForm::asynchronous)
        return none;

    Kind kind = Kind::call;
    // The match is exact and case-sensitive, and the first hit wins; a name missing from the table
    // keeps Kind::call.
    for (const Entry& entry : table)
    {
        if (method == entry.method)
        {
            kind = entry.kind;
            break;
        }
    }

    switch (kind)
    {
        case Kind::longCall:         return longDeadlineMs;
        // Example: a 5000 ms call deadline yields 30000, while a 45000 ms one stays 45000.
        case Kind::remapTable:       return std::max (callDeadlineMs, remapTableMinimumMs);
        case Kind::deleteView:       return deleteViewMs;
        case Kind::asynchronousOnly: return none;
        // Breaks out of the switch to the call-deadline return below.
        case Kind::call:             break;
    }
    return callDeadlineMs;
}

} // namespace Lumerant
