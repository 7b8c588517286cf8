#pragma once

#include "client/ParameterStorageConverter.h"

#include <array>
#include <cstdint>

namespace Lumerant
{

/**
 * Maps a local enumeration to a stored one through a table indexed by the
 * local value. A stored value missing from the table reads as the local
 * value Default; a local value outside the table is stored as Default's
 * entry. The context argument is not read.
 */
template <typename StoredEnum, typename LocalEnum, int Count, int Default>
class TableMappingStorageConverter : public ParameterStorageConverter
{
public:
    static_assert (Count > 0 && Default >= 0 && Default < Count, "the default must be in the table");

    using Table = std::array<StoredEnum, static_cast<std::size_t> (Count)>;

    constexpr explicit TableMappingStorageConverter (const Table& entries) : table (entries) {}

    const Table& getTable() const noexcept { return table; }

    StoredEnum toStored (LocalEnum local) const noexcept
    {
        return table[indexOf (static_cast<std::int64_t> (local))];
    }

    LocalEnum toLocal (std::int64_t stored) const noexcept
    {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (static_cast<std::int64_t> (table[i]) == stored)
                return static_cast<LocalEnum> (i);
        return static_cast<LocalEnum> (Default);
    }

    ValueVariant convertToStorage (const void*, const ValueVariant& value) const override
    {
        return ValueVariant (static_cast<std::int32_t> (table[indexOf (value.getInt32())]));
    }

    ValueVariant convertFromStorage (const void*, const ValueVariant& value) const override
    {
        return ValueVariant (static_cast<std::int32_t> (toLocal (value.getInt32())));
    }

private:
    static constexpr std::size_t indexOf (std::int64_t local) noexcept
    {
        return local >= 0 && local < Count ? static_cast<std::size_t> (local) : static_cast<std::size_t> (Default);
    }

    Table table;
};

} // namespace Lumerant
