/*
 * Tests for the integer text converters and the parameter-type storage converter.
 * IntegerNumberParameterTextConverter<0> writes plain decimal and <1> adds '+' before positive
 * values. Both read text the way strtol does (leading whitespace, an optional sign, then digits up
 * to the first non-digit) and clamp out-of-range numbers to the int32 limits.
 * ParameterTypeStorageConverter maps local type numbers to stored numbers through a fixed table
 * and back, sending anything outside it to a default. Each converter is reached through
 * getInstance, which gives one shared object.
 */
#include "client/IntegerNumberParameterTextConverter.h"
#include "client/ParameterTypeStorageConverter.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using Lumerant::IntegerNumberParameterTextConverter;
using Lumerant::ParameterTextConverter;
using Lumerant::ParameterTypeStorageConverter;
using Lumerant::ValueVariant;
using LocalType = Lumerant::ParameterDescriptor::ParameterType;

namespace
{

TEST (ParameterTextConverters, WriteDecimalText)
{
    const ParameterTextConverter& plain = IntegerNumberParameterTextConverter<0>::getInstance();
    // Zero gets no '+' in the signed form, and INT_MIN is written in full without overflow.
    const ParameterTextConverter& signedForm = IntegerNumberParameterTextConverter<1>::getInstance();

    const struct
    {
        std::int32_t value;
        const char* plain;
        const char* signedForm;
    } cases[] = {
        { 5, "5", "+5" },
        { 0, "0", "0" },
        { -5, "-5", "-5" },
        { 1000000, "1000000", "+1000000" },
        { INT_MAX, "2147483647", "+2147483647" },
        { INT_MIN, "-2147483648", "-2147483648" },
    };

    for (const auto& k : cases)
    {
        EXPECT_EQ (plain.convertValueToText (k.value), k.plain);
        EXPECT_EQ (signedForm.convertValueToText (k.value), k.signedForm);
    }
}

TEST (ParameterTextConverters, ReadLikeStrtolAndClamp)
{
    // Text without leading digits after the optional sign reads as 0, so a sign followed by a
    // blank or a second sign fails. "3.9" stops at the dot and "12ab" at the letter. Values past
    // the limits clamp, even with 400 digits.
    const struct
    {
        std::string text;
        std::int32_t expected;
    } cases[] = {
        { "  42", 42 },
        { "\t\n\v\f\r 8", 8 },
        { "-7", -7 },
        { "+5", 5 },
        { "5", 5 },
        { "12ab", 12 },
        { "000123", 123 },
        { "3.9", 3 },
        { "", 0 },
        { "abc", 0 },
        { "-", 0 },
        { "+-3", 0 },
        { " - 3", 0 },
        { "2147483647", INT_MAX },
        { "2147483648", INT_MAX },
        { "99999999999", INT_MAX },
        { std::string (400, '9'), INT_MAX },
        { "-2147483648", INT_MIN },
        { "-2147483649", INT_MIN },
        { "-99999999999", INT_MIN },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE ("\"" + k.text + "\"");
        EXPECT_EQ (IntegerNumberParameterTextConverter<0>::getInstance().convertTextToValue (k.text), k.expected);
        EXPECT_EQ (IntegerNumberParameterTextConverter<1>::getInstance().convertTextToValue (k.text), k.expected);
    }

    // Text written by the signed form reads back.
    const auto& signedForm = IntegerNumberParameterTextConverter<1>::getInstance();
    // The signed form's own text, "+2147483647" included, reads back to the same value.
    for (const std::int32_t value : { INT_MIN, -1, 0, 1, INT_MAX })
        EXPECT_EQ (signedForm.convertTextToValue (signedForm.convertValueToText (value)), value);
}

TEST (ParameterTextConverters, ProcessWideInstances)
{
    const ParameterTextConverter* const plain = &IntegerNumberParameterTextConverter<0>::getInstance();
    const ParameterTextConverter* const signedForm = &IntegerNumberParameterTextConverter<1>::getInstance();

    EXPECT_EQ (plain, &IntegerNumberParameterTextConverter<0>::getInstance());
    EXPECT_NE (plain, signedForm);
    // The reserved members answer 0 and an empty string.
    EXPECT_EQ (plain->reservedQuery(), 0);
    EXPECT_EQ (signedForm->reservedText(), "");
}

//==============================================================================
TEST (ParameterTypeStorageConverter, TableBothWays)
{
    const ParameterTypeStorageConverter& converter = ParameterTypeStorageConverter::getInstance();
    EXPECT_EQ (&converter, &ParameterTypeStorageConverter::getInstance());

    // The table is the identity except local 6, 7 and 8, which are stored as 8, 6 and 7.
    const std::int32_t storedByLocal[] = { 0, 1, 2, 3, 4, 5, 8, 6, 7 };
    int context = 0; // never read

    for (std::int32_t local = 0; local < 9; ++local)
    {
        const std::int32_t stored = storedByLocal[local];
        SCOPED_TRACE ("local " + std::to_string (local));

        EXPECT_TRUE (converter.convertToStorage (&context, ValueVariant (local)).equals (ValueVariant (stored)));
        // Reading inverts the table, so stored 8 becomes local 6.
        EXPECT_TRUE (converter.convertFromStorage (nullptr, ValueVariant (stored)).equals (ValueVariant (local)));
        EXPECT_EQ (converter.toStored (static_cast<LocalType> (local)), stored);
        EXPECT_EQ (converter.toLocal (stored), static_cast<LocalType> (local));
    }

    // The named ObjectAlias constants agree with the table in both directions.
    EXPECT_EQ (converter.toLocal (VeskProtocolMessage::ParameterDescriptor_Type_OBJECT_ALIAS), LocalType::ObjectAlias);
    EXPECT_EQ (converter.toStored (LocalType::ObjectAlias), VeskProtocolMessage::ParameterDescriptor_Type_OBJECT_ALIAS);
}

TEST (ParameterTypeStorageConverter, UnknownValuesGiveTheDefault)
{
    const ParameterTypeStorageConverter& converter = ParameterTypeStorageConverter::getInstance();
    const ValueVariant zero (std::int32_t { 0 });

    // Stored numbers outside the table read as local 0, NumericInteger.
    for (const std::int32_t stored : { 9, 42, -1, INT_MIN, INT_MAX })
    {
        EXPECT_TRUE (converter.convertFromStorage (nullptr, ValueVariant (stored)).equals (zero)) << stored;
        EXPECT_EQ (converter.toLocal (stored), LocalType::NumericInteger) << stored;
    }

    // Other kinds read as 0, which is in the table at index 0.
    EXPECT_TRUE (converter.convertFromStorage (nullptr, ValueVariant ("8")).equals (zero));
    // A string "8" and an int64 8 read as 0, not as local 6 as an int32 8 would, so only int32
    // values are looked up.
    EXPECT_TRUE (converter.convertFromStorage (nullptr, ValueVariant (std::int64_t { 8 })).equals (zero));

    // A local value outside the table is stored as the default's entry
    // instead of being read past the table.
    for (const std::int32_t local : { 9, -1, INT_MIN, INT_MAX })
    {
        // Out-of-range local numbers, including casts to the enum, never index the table.
        EXPECT_TRUE (converter.convertToStorage (nullptr, ValueVariant (local)).equals (zero)) << local;
        EXPECT_EQ (converter.toStored (static_cast<LocalType> (local)), VeskProtocolMessage::ParameterDescriptor_Type_NUMERIC_INT) << local;
    }
}

} // namespace
