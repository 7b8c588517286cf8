/*
 * Checks ValueVariant, a value that holds null, a 32- or 64-bit integer, a float, a text or a
 * UUID. The tests cover where texts are stored (inline below 56 bytes, on the heap from 56), that
 * copies and moves keep each kind, the result of every conversion from every kind of source, round
 * trips through the protobuf Value message, and equality that needs the same tag and the same
 * bytes. Table rows run under SCOPED_TRACE so that a failure names its row. Floats are compared by
 * their bits through sameFloat, so signed zeros and NaNs are checked exactly.
 */
#include "client/ValueVariant.h"
#include "client/ValueUtilities.h"

#include "Parameter/Value.pb.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using Lumerant::ValueVariant;
using Type = ValueVariant::Type;

namespace
{

// These limits serve both as inputs and as the results expected from conversions that fall out of
// range.
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
// A NaN never equals itself under ==, which is why sameFloat checks isnan before it compares bits.
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Both texts use the hyphenated 8-4-4-4-12 form that Poco::UUID parses. The nil text is what
// toString gives for the null UUID, so every conversion that finds no UUID is expected to print
// it.
const char* const sampleUuidText = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const char* const nilUuidText = "00000000-0000-0000-0000-000000000000";

Poco::UUID sampleUuid() { return Poco::UUID (sampleUuidText); }

// Builds the fill texts whose lengths probe the 56-byte inline limit.
std::string repeated (std::size_t length, char c) { return std::string (length, c); }

// A text of the given length ending in the given digits, zero-padded in front.
std::string padded (std::size_t length, const std::string& digits)
{
    // length must be at least digits.size(), because the subtraction is unsigned. For example,
    // padded (56, "123") gives 53 zeros followed by 123.
    return std::string (length - digits.size(), '0') + digits;
}

std::uint32_t bitsOf (float value)
{
    // memcpy reads the float's representation without a pointer cast. For -0.0f only the sign bit
    // is set, which is how sameFloat tells it apart from 0.0f.
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

float floatFromBits (std::uint32_t bits)
{
    // The inverse of bitsOf, used to build NaNs with chosen bits.
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

// Floats compare by their bits (so -0.0 is not 0.0); any NaN matches a NaN.
::testing::AssertionResult sameFloat (float expected, float actual)
{
    // The NaN check comes first so that any two NaNs match here. The equality tests check NaN bits
    // through equals instead.
    if ((std::isnan (expected) && std::isnan (actual)) || bitsOf (expected) == bitsOf (actual))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << " (bits " << std::hex << bitsOf (expected)
                                         << "), got " << actual << " (bits " << bitsOf (actual) << ")";
}

//==============================================================================
TEST (ValueVariantText, InlineBelow56BytesAndOnTheHeapFrom56)
{
    // 55 is the longest text expected inline and 56 the shortest expected on the heap. The lengths
    // 0 and 1000 check the two ends.
    const struct
    {
        std::size_t length;
        Type expected;
    } cases[] = {
        { 0, Type::InlineText }, { 1, Type::InlineText }, { 55, Type::InlineText },
        { 56, Type::HeapText },  { 57, Type::HeapText },  { 1000, Type::HeapText },
    };

    for (const auto& c : cases)
    {
        // Adds the length to every failure message from this iteration.
        SCOPED_TRACE (c.length);
        const std::string text = repeated (c.length, 'x');

        ValueVariant value;
        // Here setText gets a C string; other tests pass a std::string or construct the value from
        // one.
        value.setText (text.c_str());
        EXPECT_EQ (value.getType(), c.expected);
        EXPECT_EQ (value.getText(), text);
        EXPECT_EQ (value.getTextLength(), c.length);

        const ValueVariant copy (value);
        EXPECT_EQ (copy.getType(), c.expected);
        EXPECT_EQ (copy.getText(), text);
        // This compares the two char pointers, so it also holds for inline texts.
        EXPECT_NE (copy.getText(), value.getText()) << "a copy holds its own text";
    }
}

TEST (ValueVariantText, HeapTextCopyIsIndependent)
{
    // 80 bytes puts the original on the heap, so the copy assignment has to give the copy a buffer
    // of its own.
    ValueVariant original (repeated (80, 'a'));
    ValueVariant copy;
    copy = original;

    // Replacing the original with a longer heap text must leave the copy's 80 a's as they were.
    original.setText (repeated (90, 'b'));
    EXPECT_EQ (copy.getText(), repeated (80, 'a'));

    original.setInt32 (1); // frees the heap text; the copy must not share it
    EXPECT_EQ (copy.getText(), repeated (80, 'a'));
}

TEST (ValueVariantText, SettingFromItsOwnTextIsSafe)
{
    // 20 stays inline; 60 and 120 go to the heap. After the first 10 characters are dropped, 60
    // becomes 50 and turns inline, while 120 becomes 110 and stays on the heap.
    for (const std::size_t length : { std::size_t { 20 }, std::size_t { 60 }, std::size_t { 120 } })
    {
        SCOPED_TRACE (length);
        // A repeating alphabet, so a shifted or truncated text shows up in the comparison.
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char> ('a' + i % 26);

        ValueVariant value (text);
        // The source pointer is the value's own buffer, so setText has to read it before it
        // overwrites or releases it.
        value.setText (value.getText());
        EXPECT_EQ (value.getText(), text);

        // A tail of the heap text becomes an inline text: the source is
        // freed by the same call.
        value.setText (value.getText() + 10);
        EXPECT_EQ (value.getText(), text.substr (10));
        // The expected tag follows the tail's length: 20 gives 10 (inline), 60 gives 50 (inline)
        // and 120 gives 110 (heap).
        EXPECT_EQ (value.getType(), text.size() - 10 < 56 ? Type::InlineText : Type::HeapText);
    }
}

TEST (ValueVariantText, NullPointerStoresTheEmptyText)
{
    ValueVariant value (std::int32_t { 5 });
    // The cast selects the const char* overload. A null pointer replaces the int32 5 with the
    // empty inline text.
    value.setText (static_cast<const char*> (nullptr));
    EXPECT_EQ (value.getType(), Type::InlineText);
    EXPECT_STREQ (value.getText(), "");
}

TEST (ValueVariant, SelfAssignmentAndMovesKeepEveryKind)
{
    // One value of each kind, including -0.0f, whose sign must survive, and a 70-byte heap text.
    const std::vector<ValueVariant> values = {
        ValueVariant(), ValueVariant (std::int32_t { -7 }), ValueVariant (std::int64_t { int64Max }),
        ValueVariant (-0.0f), ValueVariant ("short"), ValueVariant (repeated (70, 'h')), ValueVariant (sampleUuid()),
    };

    for (const ValueVariant& original : values)
    {
        // toText names each iteration; for example, the default value prints as <null>.
        SCOPED_TRACE (original.toText());

        ValueVariant value (original);
        // Assigning through an alias makes operator= and assign see the source and the target as
        // one object, and the value must come out unchanged.
        const ValueVariant& alias = value;
        value = alias;
        value.assign (alias);
        EXPECT_TRUE (value.equals (original));

        // Moving is expected to leave Null behind, not an empty text.
        ValueVariant moved (std::move (value));
        EXPECT_TRUE (moved.equals (original));
        EXPECT_EQ (value.getType(), Type::Null); // NOLINT: the moved-from state is part of the contract

        // The target starts as a 64-byte heap text, so the move assignment replaces a heap value.
        ValueVariant target (repeated (64, 't'));
        target = std::move (moved);
        EXPECT_TRUE (target.equals (original));
    }
}

TEST (ValueVariant, DefaultIsNullAndReadersAnswerZeroForOtherKinds)
{
    const ValueVariant null;
    EXPECT_EQ (null.getType(), Type::Null);
    EXPECT_TRUE (null.isNull());

    const ValueVariant text ("12");
    // The get readers do not convert: the text "12" reads as 0 through getInt32, getInt64 and
    // getFloat, and getUuidBytes answers nullptr. Only the to* methods convert.
    EXPECT_EQ (text.getInt32(), 0);
    EXPECT_EQ (text.getInt64(), 0);
    EXPECT_EQ (text.getFloat(), 0.0f);
    EXPECT_EQ (text.getUuidBytes(), nullptr);
    // Asking a non-text value for its text gives an empty string rather than a null pointer, so
    // EXPECT_STREQ can compare it.
    EXPECT_STREQ (ValueVariant (std::int32_t { 12 }).getText(), "");
}

TEST (ValueVariant, UuidIsHeldInNetworkOrder)
{
    const ValueVariant value (sampleUuid());
    ASSERT_EQ (value.getType(), Type::Uuid);

    // The 16 bytes are the hexadecimal pairs of sampleUuidText, taken in the order they are
    // written.
    const std::uint8_t expected[16] = { 0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                        0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8 };
    EXPECT_EQ (std::memcmp (value.getUuidBytes(), expected, 16), 0);
    // getUuid must give back a Poco::UUID equal to the one that was stored.
    EXPECT_EQ (value.getUuid(), sampleUuid());

    // Only a UUID value has a UUID to get; a text is parsed by toUuid alone.
    const ValueVariant text (sampleUuidText);
    EXPECT_TRUE (text.getUuid().isNull());
    EXPECT_EQ (text.toUuid(), sampleUuid());
}

//==============================================================================
struct ConversionCase
{
    // One row per source value. name labels the trace, value is the source, and the other fields
    // hold what toBool, toInt32, toInt64, toFloat, toText and toUuid().toString() are expected to
    // return.
    std::string name;
    ValueVariant value;
    bool asBool;
    std::int32_t asInt32;
    std::int64_t asInt64;
    float asFloat;
    std::string asText;
    std::string asUuid;
};

TEST (ValueVariantConversion, EveryKindToEveryTarget)
{
    // Every conversion that finds no UUID is expected to give the nil UUID, which prints as this
    // text.
    const std::string nilText = nilUuidText;
    // The UUID expected from a run of 55 or 57 '1' digits, built from its first 32 digits.
    const std::string ones = "11111111-1111-1111-1111-111111111111";
    // int64 to int32 keeps the low 32 bits: 4294967301 (2^32 + 5) gives 5, 2^31 gives int32Min,
    // int64Min gives 0 and int64Max gives -1. int32Max as a float rounds to 2147483648.0f, since a
    // float has a 24-bit significand. Floats truncate toward zero, so 2.9 gives 2 and -2.9 gives
    // -2. NaN, the infinities and values outside the target's range give the target's minimum, so
    // float 2^31 gives int32Min but 2147483648 as an int64.
    const std::vector<ConversionCase> cases = {
        { "null", ValueVariant(), false, 0, 0, 0.0f, "<null>", nilText },

        { "int32 0", ValueVariant (std::int32_t { 0 }), false, 0, 0, 0.0f, "0", nilText },
        { "int32 -1", ValueVariant (std::int32_t { -1 }), true, -1, -1, -1.0f, "-1", nilText },
        { "int32 min", ValueVariant (int32Min), true, int32Min, int32Min, -2147483648.0f, "-2147483648", nilText },
        { "int32 max", ValueVariant (int32Max), true, int32Max, int32Max, 2147483648.0f, "2147483647", nilText },

        { "int64 2^32+5", ValueVariant (std::int64_t { 4294967301 }), true, 5, 4294967301, 4294967296.0f, "4294967301", nilText },
        { "int64 -1", ValueVariant (std::int64_t { -1 }), true, -1, -1, -1.0f, "-1", nilText },
        { "int64 2^31", ValueVariant (std::int64_t { 2147483648 }), true, int32Min, 2147483648, 2147483648.0f, "2147483648", nilText },
        { "int64 min", ValueVariant (int64Min), true, 0, int64Min, -9223372036854775808.0f, "-9223372036854775808", nilText },
        { "int64 max", ValueVariant (int64Max), true, -1, int64Max, 9223372036854775808.0f, "9223372036854775807", nilText },
        { "int64 0", ValueVariant (std::int64_t { 0 }), false, 0, 0, 0.0f, "0", nilText },

        { "float 2.9", ValueVariant (2.9f), true, 2, 2, 2.9f, "2.900000", nilText },
        { "float -2.9", ValueVariant (-2.9f), true, -2, -2, -2.9f, "-2.900000", nilText },
        { "float 0.1", ValueVariant (0.1f), true, 0, 0, 0.1f, "0.100000", nilText },
        { "float -0.0", ValueVariant (-0.0f), false, 0, 0, -0.0f, "-0.000000", nilText },
        { "float NaN", ValueVariant (nan), true, int32Min, int64Min, nan, "nan", nilText },
        { "float +inf", ValueVariant (inf), true, int32Min, int64Min, inf, "inf", nilText },
        { "float -inf", ValueVariant (-inf), true, int32Min, int64Min, -inf, "-inf", nilText },
        { "float below 2^31", ValueVariant (2147483520.0f), true, 2147483520, 2147483520, 2147483520.0f, "2147483520.000000", nilText },
        { "float 2^31", ValueVariant (2147483648.0f), true, int32Min, 2147483648, 2147483648.0f, "2147483648.000000", nilText },
        { "float -2^31", ValueVariant (-2147483648.0f), true, int32Min, -2147483648LL, -2147483648.0f, "-2147483648.000000", nilText },
        { "float -2^31 - 256", ValueVariant (-2147483904.0f), true, int32Min, -2147483904LL, -2147483904.0f, "-2147483904.000000", nilText },
        { "float 3e9", ValueVariant (3e9f), true, int32Min, 3000000000, 3e9f, "3000000000.000000", nilText },
        { "float 2^63", ValueVariant (9223372036854775808.0f), true, int32Min, int64Min, 9223372036854775808.0f, "9223372036854775808.000000", nilText },
        // Only the first 31 characters of "%f": the integer digits, no point.
        { "float 1e30", ValueVariant (1e30f), true, int32Min, int64Min, 1e30f, "1000000015047466219876688855040", nilText },

        { "text 1,234", ValueVariant ("1,234"), true, 1234, 1234, 1234.0f, "1,234", nilText },
        { "text leading blank", ValueVariant (" 42"), true, 42, 42, 42.0f, " 42", nilText },
        { "text plus", ValueVariant ("+7"), true, 7, 7, 7.0f, "+7", nilText },
        { "text trailing blank", ValueVariant ("42 "), true, 0, 0, 42.0f, "42 ", nilText },
        { "text letter after digits", ValueVariant ("12a"), true, 0, 0, nan, "12a", nilText },
        { "text empty", ValueVariant (""), false, 0, 0, 0.0f, "", nilText },
        { "text decimal", ValueVariant ("3.75"), true, 0, 0, 3.75f, "3.75", nilText },
        { "text comma decimal", ValueVariant ("1,5"), true, 15, 15, 15.0f, "1,5", nilText },
        { "text letters", ValueVariant ("abc"), true, 0, 0, nan, "abc", nilText },
        { "text infinity word", ValueVariant ("inf"), true, 0, 0, nan, "inf", nilText },
        { "text int32 min", ValueVariant ("-2147483648"), true, int32Min, int32Min, -2147483648.0f, "-2147483648", nilText },
        { "text above int32", ValueVariant ("99999999999"), true, 0, 99999999999, static_cast<float> (99999999999.0), "99999999999", nilText },
        { "text above int64", ValueVariant ("9223372036854775808"), true, 0, 0, 9223372036854775808.0f, "9223372036854775808", nilText },
        { "text just above FLT_MAX", ValueVariant ("3.4028235e38"), true, 0, 0, FLT_MAX, "3.4028235e38", nilText },
        { "text beyond float", ValueVariant ("1e39"), true, 0, 0, inf, "1e39", nilText },
        { "text beyond double", ValueVariant ("1e400"), true, 0, 0, inf, "1e400", nilText },
        // The UUID parser takes the first 32 hexadecimal digits of a longer text.
        { "text 55 digits", ValueVariant (repeated (55, '1')), true, 0, 0, inf, repeated (55, '1'), ones },
        { "text 56 digits", ValueVariant (padded (56, "123")), true, 123, 123, 123.0f, padded (56, "123"), nilText },
        { "text 57 characters of negative zero", ValueVariant ("-" + repeated (56, '0')), true, 0, 0, -0.0f, "-" + repeated (56, '0'), nilText },
        { "text 57 ones", ValueVariant (repeated (57, '1')), true, 0, 0, inf, repeated (57, '1'), ones },
        { "text upper-case UUID", ValueVariant ("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"), true, 0, 0, nan,
          "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", sampleUuidText },
        { "text UUID without hyphens", ValueVariant ("6ba7b8109dad11d180b400c04fd430c8"), true, 0, 0, nan,
          "6ba7b8109dad11d180b400c04fd430c8", sampleUuidText },

        { "text UUID with trailing text", ValueVariant (std::string (sampleUuidText) + ".bak"), true, 0, 0, nan,
          std::string (sampleUuidText) + ".bak", sampleUuidText },
        { "text UUID one digit short", ValueVariant (std::string (sampleUuidText, 35)), true, 0, 0, nan,
          std::string (sampleUuidText, 35), nilText },

        { "uuid", ValueVariant (sampleUuid()), true, 0, 0, 0.0f, sampleUuidText, sampleUuidText },
        { "nil uuid", ValueVariant (Poco::UUID::null()), false, 0, 0, 0.0f, nilText, nilText },
    };

    for (const ConversionCase& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ValueVariant before (c.value);

        // Only null, zeros of either sign, the empty text and the nil UUID are expected to be
        // false. NaN and any non-empty text, even "abc", count as true.
        EXPECT_EQ (c.value.toBool(), c.asBool);
        // Texts convert to integers with a leading blank or plus sign allowed and commas skipped,
        // so "1,5" gives 15. A trailing blank, a decimal point, a letter or a value out of range
        // gives 0. For example, "99999999999" gives 0 as int32 but its full value as int64.
        EXPECT_EQ (c.value.toInt32(), c.asInt32);
        EXPECT_EQ (c.value.toInt64(), c.asInt64);
        // Texts convert to floats with a trailing blank allowed. Bad text, including "inf", gives
        // NaN rather than 0; the empty text gives 0. Overflow gives infinity, and "3.4028235e38"
        // rounds to FLT_MAX.
        EXPECT_TRUE (sameFloat (c.asFloat, c.value.toFloat()));
        // Floats print in %f form with six decimals, null prints as <null>, and texts come back
        // exactly as stored.
        EXPECT_EQ (c.value.toText(), c.asText);
        // UUID text is parsed with either letter case, with or without hyphens, from its first 32
        // hexadecimal digits, so a trailing ".bak" is ignored and a 35-character text gives nil.
        EXPECT_EQ (c.value.toUuid().toString(), c.asUuid);
        // The copy taken before the conversions shows that none of them changes the value.
        EXPECT_TRUE (c.value.equals (before)) << "conversions leave the value as it was";
    }
}

TEST (ValueVariantConversion, NegativeNaNTruncatesToTheSmallestInteger)
{
    // A quiet NaN with its sign bit set still converts to the minimum of each integer type and
    // counts as true.
    const ValueVariant value (floatFromBits (0xFFC00001u));
    EXPECT_EQ (value.toInt32(), int32Min);
    EXPECT_EQ (value.toInt64(), int64Min);
    EXPECT_TRUE (value.toBool());
}

//==============================================================================
TEST (ValueVariantMessage, RoundTripsEveryKind)
{
    using Case = VeskProtocolMessage::Value::ValueTypeCase;
    // Each row pairs a value with the oneof case toMessage must select. Both text lengths share
    // string_value, and the nil UUID still uses uuid_value.
    const struct
    {
        const char* name;
        ValueVariant value;
        Case expectedCase;
    } cases[] = {
        { "null", ValueVariant(), VeskProtocolMessage::Value::kNullValue },
        { "int32 min", ValueVariant (int32Min), VeskProtocolMessage::Value::kIntValue },
        { "int32 max", ValueVariant (int32Max), VeskProtocolMessage::Value::kIntValue },
        { "int32 0", ValueVariant (std::int32_t { 0 }), VeskProtocolMessage::Value::kIntValue },
        { "int64 min", ValueVariant (int64Min), VeskProtocolMessage::Value::kInt64Value },
        { "float -0.0", ValueVariant (-0.0f), VeskProtocolMessage::Value::kFloatValue },
        { "float NaN", ValueVariant (nan), VeskProtocolMessage::Value::kFloatValue },
        { "float -inf", ValueVariant (-inf), VeskProtocolMessage::Value::kFloatValue },
        { "empty text", ValueVariant (""), VeskProtocolMessage::Value::kStringValue },
        { "55-byte text", ValueVariant (repeated (55, 'q')), VeskProtocolMessage::Value::kStringValue },
        { "56-byte text", ValueVariant (repeated (56, 'q')), VeskProtocolMessage::Value::kStringValue },
        { "UTF-8 text", ValueVariant ("Lautst\xC3\xA4rke"), VeskProtocolMessage::Value::kStringValue },
        { "uuid", ValueVariant (sampleUuid()), VeskProtocolMessage::Value::kUuidValue },
        { "nil uuid", ValueVariant (Poco::UUID::null()), VeskProtocolMessage::Value::kUuidValue },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        VeskProtocolMessage::Value message;
        message.set_string_value ("replaced"); // any case held before is replaced
        c.value.toMessage (message);
        EXPECT_EQ (message.value_type_case(), c.expectedCase);

        VeskProtocolMessage::Value received;
        // Serializing and parsing again sends each payload through the wire encoding, so -0.0, the
        // NaN bits and the zero-length text must survive it.
        ASSERT_TRUE (received.ParseFromString (message.SerializeAsString()));

        // Starting from int32 99 shows that fromMessage replaces whatever kind the target held.
        ValueVariant back (std::int32_t { 99 });
        back.fromMessage (received);
        // On a failure the received value is printed through toText.
        EXPECT_TRUE (back.equals (c.value)) << back.toText();
    }
}

TEST (ValueVariantMessage, WireFieldsCarryThePayload)
{
    VeskProtocolMessage::Value message;

    // toMessage also takes a pointer to the message. 4294967301 is 2^32 + 5, so it needs the
    // 64-bit field.
    ValueVariant (std::int64_t { 4294967301 }).toMessage (&message);
    EXPECT_EQ (message.int_64_value(), 4294967301);

    ValueVariant (sampleUuid()).toMessage (message);
    // The UUID travels as its 16 bytes in the order getUuidBytes holds them. The explicit length
    // keeps the zero byte inside the string.
    EXPECT_EQ (message.uuid_value(), std::string ("\x6b\xa7\xb8\x10\x9d\xad\x11\xd1\x80\xb4\x00\xc0\x4f\xd4\x30\xc8", 16));

    ValueVariant().toMessage (message);
    EXPECT_EQ (message.value_type_case(), VeskProtocolMessage::Value::kNullValue);
    // A null value is sent as the null_value case holding 0.
    EXPECT_EQ (message.null_value(), 0);

    // A long text from the wire is a heap text and goes back byte for byte.
    const std::string hundred = repeated (100, 'z');
    // Setting string_value moves the message's case away from null.
    message.set_string_value (hundred);
    ValueVariant text;
    text.fromMessage (message);
    // 100 bytes is above the 55-byte inline limit.
    EXPECT_EQ (text.getType(), Type::HeapText);
    VeskProtocolMessage::Value out;
    text.toMessage (out);
    EXPECT_EQ (out.string_value(), hundred);
}

TEST (ValueVariantMessage, OddMessagesReadAsNullOrNilUuid)
{
    const VeskProtocolMessage::Value unset;
    ValueVariant value (repeated (60, 'o'));
    // A message with no case set reads as Null, replacing the 60-byte heap text.
    value.fromMessage (unset);
    EXPECT_EQ (value.getType(), Type::Null);

    VeskProtocolMessage::Value null;
    // Any number in null_value, here 5, still reads as Null.
    null.set_null_value (5);
    value.setInt32 (1);
    value.fromMessage (null);
    EXPECT_EQ (value.getType(), Type::Null);

    // UUID payloads shorter or longer than 16 bytes still give the Uuid kind, holding the nil UUID
    // rather than part of one.
    for (const std::size_t length : { std::size_t { 0 }, std::size_t { 15 }, std::size_t { 17 } })
    {
        SCOPED_TRACE (length);
        VeskProtocolMessage::Value uuid;
        uuid.set_uuid_value (repeated (length, '\x55'));
        value.fromMessage (uuid);
        EXPECT_EQ (value.getType(), Type::Uuid);
        EXPECT_TRUE (value.getUuid().isNull());
    }

    // Texts are zero-terminated: a wire text stops at its first zero byte.
    VeskProtocolMessage::Value embedded;
    // The explicit length 5 keeps the zero byte and "cd" inside the protobuf string.
    embedded.set_string_value (std::string ("ab\0cd", 5));
    value.fromMessage (embedded);
    EXPECT_STREQ (value.getText(), "ab");
}

TEST (ValueVariantMessage, FromMessageAsConvertsToTheRequestedKind)
{
    // The sources are an int, a decimal text, an upper-case UUID text, an int64 beyond 32 bits, a
    // float and an unset message.
    VeskProtocolMessage::Value seven;
    seven.set_int_value (7);
    VeskProtocolMessage::Value decimalText;
    decimalText.set_string_value ("3.75");
    VeskProtocolMessage::Value uuidText;
    uuidText.set_string_value ("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    VeskProtocolMessage::Value longNumber;
    longNumber.set_int_64_value (-1234567890123456789);
    VeskProtocolMessage::Value almostThree;
    almostThree.set_float_value (2.9f);
    const VeskProtocolMessage::Value unset;

    // requested is an int so that raw numbers such as 7, 9 and -1 can also be cast to Type. The
    // test expects each of them to give a null value.
    const struct
    {
        const char* name;
        const VeskProtocolMessage::Value& message;
        int requested;
        ValueVariant expected;
    } cases[] = {
        { "int as inline text", seven, static_cast<int> (Type::InlineText), ValueVariant ("7") },
        { "int as heap text", seven, static_cast<int> (Type::HeapText), ValueVariant ("7") },
        { "int as int64", seven, static_cast<int> (Type::Int64), ValueVariant (std::int64_t { 7 }) },
        { "int as float", seven, static_cast<int> (Type::Float), ValueVariant (7.0f) },
        { "int as uuid", seven, static_cast<int> (Type::Uuid), ValueVariant (Poco::UUID::null()) },
        { "int as null", seven, static_cast<int> (Type::Null), ValueVariant() },
        { "text 3.75 as int32", decimalText, static_cast<int> (Type::Int32), ValueVariant (std::int32_t { 0 }) },
        { "text 3.75 as float", decimalText, static_cast<int> (Type::Float), ValueVariant (3.75f) },
        { "uuid text as uuid", uuidText, static_cast<int> (Type::Uuid), ValueVariant (sampleUuid()) },
        { "int64 as text", longNumber, static_cast<int> (Type::InlineText), ValueVariant ("-1234567890123456789") },
        { "int64 as int32", longNumber, static_cast<int> (Type::Int32), ValueVariant (std::int32_t { -2112454933 }) },
        { "float 2.9 as int32", almostThree, static_cast<int> (Type::Int32), ValueVariant (std::int32_t { 2 }) },
        { "unset as int32", unset, static_cast<int> (Type::Int32), ValueVariant (std::int32_t { 0 }) },
        { "unset as text", unset, static_cast<int> (Type::InlineText), ValueVariant ("<null>") },
        { "tag 7", seven, 7, ValueVariant() },
        { "tag 9", seven, 9, ValueVariant() },
        { "negative tag", seven, -1, ValueVariant() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The message is read and then converted by the rules of the to* methods. Text 3.75 as
        // int32 gives 0, the int64 -1234567890123456789 as int32 keeps its low 32 bits
        // (-2112454933), and an unset message as text gives "<null>".
        const ValueVariant result = ValueVariant::fromMessageAs (c.message, static_cast<Type> (c.requested));
        EXPECT_TRUE (result.equals (c.expected)) << result.toText();
    }

    // A text request follows the text's length, whichever text tag was asked for.
    VeskProtocolMessage::Value longText;
    longText.set_string_value (repeated (60, 'l'));
    // 60 bytes requested as InlineText comes back as HeapText, and the one-byte "7" requested as
    // HeapText comes back as InlineText.
    EXPECT_EQ (ValueVariant::fromMessageAs (longText, Type::InlineText).getType(), Type::HeapText);
    EXPECT_EQ (ValueVariant::fromMessageAs (seven, Type::HeapText).getType(), Type::InlineText);
}

//==============================================================================
TEST (ValueVariantEquality, SameTagAndSameBytes)
{
    // Equality needs the same kind. int32 5, int64 5, float 5 and text "5" all differ, as do int32
    // 0 and null, and the empty text and null. Floats compare by bits, so 0.0 and -0.0 differ, the
    // same NaN equals itself, and NaNs that differ in their last bit differ.
    const struct
    {
        const char* name;
        ValueVariant a;
        ValueVariant b;
        bool equal;
    } cases[] = {
        { "null and null", ValueVariant(), ValueVariant(), true },
        { "int32 5 and 5", ValueVariant (std::int32_t { 5 }), ValueVariant (std::int32_t { 5 }), true },
        { "int32 5 and int64 5", ValueVariant (std::int32_t { 5 }), ValueVariant (std::int64_t { 5 }), false },
        { "int32 5 and float 5", ValueVariant (std::int32_t { 5 }), ValueVariant (5.0f), false },
        { "int32 0 and null", ValueVariant (std::int32_t { 0 }), ValueVariant(), false },
        { "int64 min and min", ValueVariant (int64Min), ValueVariant (int64Min), true },
        { "float 0.0 and -0.0", ValueVariant (0.0f), ValueVariant (-0.0f), false },
        { "same NaN", ValueVariant (nan), ValueVariant (nan), true },
        { "NaNs of other bits", ValueVariant (floatFromBits (0x7FC00000u)), ValueVariant (floatFromBits (0x7FC00001u)), false },
        { "inline a and a", ValueVariant ("a"), ValueVariant ("a"), true },
        { "inline a and b", ValueVariant ("a"), ValueVariant ("b"), false },
        { "empty text and null", ValueVariant (""), ValueVariant(), false },
        { "text 5 and int 5", ValueVariant ("5"), ValueVariant (std::int32_t { 5 }), false },
        { "equal heap texts", ValueVariant (repeated (70, 'e')), ValueVariant (repeated (70, 'e')), true },
        { "heap texts differ at the end", ValueVariant (repeated (70, 'e')), ValueVariant (repeated (69, 'e') + "f"), false },
        { "same uuid", ValueVariant (sampleUuid()), ValueVariant (sampleUuid()), true },
        { "uuid and nil", ValueVariant (sampleUuid()), ValueVariant (Poco::UUID::null()), false },
        { "uuid and its text", ValueVariant (sampleUuid()), ValueVariant (sampleUuidText), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row is checked both ways round and through operator!=, which must be the negation
        // of equals.
        EXPECT_EQ (c.a.equals (c.b), c.equal);
        EXPECT_EQ (c.b.equals (c.a), c.equal);
        EXPECT_EQ (c.a != c.b, ! c.equal);
    }
}

} // namespace
