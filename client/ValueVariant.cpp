/*
 * Implements the tagged parameter value: the tag names the live member of the payload union, and
 * every setter calls releaseHeapText before it writes the payload and then its own tag. Texts go
 * through storeText, which keeps up to 55 bytes inline and longer ones in an owned heap array. The
 * get readers return the payload only for a matching tag, while the to conversions translate
 * between kinds without throwing, using the range-checked helpers in the anonymous namespace.
 * toMessage, fromMessage and fromMessageAs map values to and from the protocol's Value message.
 */
#include "client/ValueVariant.h"

#include "Parameter/Value.pb.h"

#include <Poco/NumberParser.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

namespace Lumerant
{

// The int64 and pointer members give the union 8-byte alignment, so 56 payload bytes plus the
// one-byte tag round up to 64; a larger payloadSize or a wider member fails this check.
static_assert (sizeof (ValueVariant) == 64, "a value is a 56-byte payload and a tag, padded to 64 bytes");

namespace
{
    // Fits the longest %d or %lld output, 20 characters for the smallest int64, plus the
    // terminating zero.
    constexpr std::size_t numberTextBufferSize = 32;

    // Float to integer casts are undefined for NaN and for values outside the
    // target; those give the target's smallest value.
    std::int32_t truncateToInt32 (float value) noexcept
    {
        // The test is negated so that NaN, for which both comparisons are false, also takes the
        // early return. Both bounds are powers of two and exact in float; the upper one is
        // excluded because 2^31 does not fit an int32, while -2^31 does.
        if (! (value >= -2147483648.0f && value < 2147483648.0f))
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t> (value);
    }

    std::int64_t truncateToInt64 (float value) noexcept
    {
        // Example: 1e19f fails the upper bound (2^63 is about 9.22e18) and gives INT64_MIN, while
        // -3.9f passes and truncates toward zero to -3.
        if (! (value >= -9223372036854775808.0f && value < 9223372036854775808.0f))
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t> (value);
    }

    // Rounds to the nearest float; beyond the float range the result is the
    // infinity that IEEE rounding gives, without an out-of-range cast.
    float narrowToFloat (double value) noexcept
    {
        // Half a unit in the last place above the largest float: from here on
        // round-to-nearest gives infinity.
        constexpr double overflowThreshold = static_cast<double> (FLT_MAX) + 0x1p103;

        // Example: FLT_MAX + 2^102 lies below the threshold and returns FLT_MAX, as
        // round-to-nearest would; FLT_MAX + 2^103 and anything larger returns infinity. NaN fails
        // every test and reaches the plain cast.
        if (value >= overflowThreshold)
            return std::numeric_limits<float>::infinity();
        if (value <= -overflowThreshold)
            return -std::numeric_limits<float>::infinity();
        if (value > static_cast<double> (FLT_MAX))
            return FLT_MAX;
        if (value < -static_cast<double> (FLT_MAX))
            return -FLT_MAX;
        return static_cast<float> (value);
    }

    // Keeps the low 32 bits as a two's-complement int32 by going through unsigned types and memcpy
    // instead of a signed narrowing. Example: 0x100000005 gives 5 and 0xFFFFFFFF gives -1.
    std::int32_t lowBitsOf (std::int64_t value) noexcept
    {
        const auto low = static_cast<std::uint32_t> (static_cast<std::uint64_t> (value));
        std::int32_t result;
        std::memcpy (&result, &low, sizeof result);
        return result;
    }

    // True when pointer lies in [begin, begin + length), so the terminating zero itself counts as
    // outside. std::less gives a total order even across unrelated arrays, where the built-in <
    // has no specified result.
    bool isWithin (const char* pointer, const char* begin, std::size_t length) noexcept
    {
        const std::less<const char*> before;
        return ! before (pointer, begin) && before (pointer, begin + length);
    }
} // namespace

// Zeroing the whole union leaves no indeterminate bytes for the full-payload memcpy in moves or
// the partial memcmp in equals.
ValueVariant::ValueVariant() noexcept
    : tag (static_cast<std::uint8_t> (Type::Null))
{
    std::memset (&payload, 0, sizeof payload);
}

ValueVariant::ValueVariant (const ValueVariant& other)
    : ValueVariant()
{
    assign (other);
}

// All 56 payload bytes are copied without looking at the kind, so a long text is taken over by
// pointer instead of copied, and the constructor can stay noexcept.
ValueVariant::ValueVariant (ValueVariant&& other) noexcept
    : ValueVariant()
{
    std::memcpy (&payload, &other.payload, sizeof payload);
    tag = other.tag;
    other.tag = static_cast<std::uint8_t> (Type::Null); // the heap text, if any, moved with the payload
}

ValueVariant::~ValueVariant()
{
    releaseHeapText();
}

ValueVariant::ValueVariant (std::int32_t value) noexcept : ValueVariant() { setInt32 (value); }
ValueVariant::ValueVariant (std::int64_t value) noexcept : ValueVariant() { setInt64 (value); }
ValueVariant::ValueVariant (float value) noexcept : ValueVariant() { setFloat (value); }
ValueVariant::ValueVariant (const char* text) : ValueVariant() { setText (text); }
ValueVariant::ValueVariant (const std::string& text) : ValueVariant() { setText (text); }
ValueVariant::ValueVariant (const Poco::UUID& uuid) noexcept : ValueVariant() { setUuid (uuid); }

ValueVariant& ValueVariant::operator= (const ValueVariant& other)
{
    assign (other);
    return *this;
}

// The old heap text is freed before the payload is overwritten, or its pointer would be lost; the
// self-check stops x = std::move (x) from freeing the text it keeps.
ValueVariant& ValueVariant::operator= (ValueVariant&& other) noexcept
{
    if (this != &other)
    {
        releaseHeapText();
        std::memcpy (&payload, &other.payload, sizeof payload);
        tag = other.tag;
        other.tag = static_cast<std::uint8_t> (Type::Null);
    }
    return *this;
}

// The tag is reset even when nothing was freed, so a HeapText tag never sits beside a freed
// pointer; each setter writes its own tag only after this call.
void ValueVariant::releaseHeapText() noexcept
{
    if (getType() == Type::HeapText)
        delete[] payload.heapText;

    tag = static_cast<std::uint8_t> (Type::Null);
}

void ValueVariant::setNull() noexcept
{
    releaseHeapText();
}

void ValueVariant::setInt32 (std::int32_t value) noexcept
{
    releaseHeapText();
    payload.int32 = value;
    tag = static_cast<std::uint8_t> (Type::Int32);
}

void ValueVariant::setInt64 (std::int64_t value) noexcept
{
    releaseHeapText();
    payload.int64 = value;
    tag = static_cast<std::uint8_t> (Type::Int64);
}

void ValueVariant::setFloat (float value) noexcept
{
    releaseHeapText();
    payload.real = value;
    tag = static_cast<std::uint8_t> (Type::Float);
}

// The length is taken up to the first zero byte, so anything after an embedded zero is dropped.
void ValueVariant::setText (const char* text)
{
    if (text == nullptr)
        text = "";

    // Aliasing matters only when this value holds a text; for other kinds getText returns a static
    // empty literal, not payload memory.
    if (isText())
    {
        const char* const own = getText();
        if (text == own)
            return;

        // A tail of our own text would be freed or overwritten while copied.
        if (isWithin (text, own, getTextLength()))
        {
            // Example: setting a 100-byte heap text to its own pointer + 60 first copies the
            // 40-byte tail out; storeText then frees the old array and keeps the tail inline.
            const std::string copy (text);
            storeText (copy.c_str(), copy.size());
            return;
        }
    }

    storeText (text, std::strlen (text));
}

// length excludes the terminating zero, so 55 bytes is the longest inline text and 56 goes to the
// heap. The kind follows from the length alone, so equal texts always carry the same tag.
void ValueVariant::storeText (const char* text, std::size_t length)
{
    if (length <= maxInlineTextLength)
    {
        releaseHeapText();
        std::memcpy (payload.inlineText, text, length);
        payload.inlineText[length] = '\0';
        tag = static_cast<std::uint8_t> (Type::InlineText);
        return;
    }

    // Allocate first, so that a failed allocation leaves the value as it was.
    char* const copy = new char[length + 1];
    std::memcpy (copy, text, length);
    copy[length] = '\0';

    // The old array is freed only once the new copy is complete; text must not point into it,
    // which setText ensures.
    releaseHeapText();
    payload.heapText = copy;
    tag = static_cast<std::uint8_t> (Type::HeapText);
}

// copyTo writes the UUID's 16 bytes in the order that getUuid reads back with copyFrom and
// toMessage sends.
void ValueVariant::setUuid (const Poco::UUID& uuid) noexcept
{
    releaseHeapText();
    uuid.copyTo (reinterpret_cast<char*> (payload.uuid));
    tag = static_cast<std::uint8_t> (Type::Uuid);
}

// Texts are copied through setText, which chooses inline or heap storage from the length, so
// copying a long text makes a new allocation.
void ValueVariant::assign (const ValueVariant& other)
{
    if (this == &other)
        return;

    switch (other.getType())
    {
        case Type::Int32:      setInt32 (other.payload.int32); break;
        case Type::Int64:      setInt64 (other.payload.int64); break;
        case Type::Float:      setFloat (other.payload.real); break;
        case Type::InlineText:
        case Type::HeapText:   setText (other.getText()); break;
        // The UUID bytes are copied directly rather than through a Poco::UUID; the result is the
        // same 16 bytes.
        case Type::Uuid:
            releaseHeapText();
            std::memcpy (payload.uuid, other.payload.uuid, sizeof payload.uuid);
            tag = static_cast<std::uint8_t> (Type::Uuid);
            break;
        case Type::Null:
        default:               setNull(); break;
    }
}

// No conversion happens here: an Int64 holding 5 answers 0 from getInt32.
std::int32_t ValueVariant::getInt32() const noexcept
{
    return getType() == Type::Int32 ? payload.int32 : 0;
}

std::int64_t ValueVariant::getInt64() const noexcept
{
    return getType() == Type::Int64 ? payload.int64 : 0;
}

float ValueVariant::getFloat() const noexcept
{
    return getType() == Type::Float ? payload.real : 0.0f;
}

// Non-text kinds answer a static empty literal, so the pointer is never null; a text pointer stays
// valid only until the next setter.
const char* ValueVariant::getText() const noexcept
{
    switch (getType())
    {
        case Type::InlineText: return payload.inlineText;
        case Type::HeapText:   return payload.heapText;
        default:               return "";
    }
}

std::size_t ValueVariant::getTextLength() const noexcept
{
    return std::strlen (getText());
}

const std::uint8_t* ValueVariant::getUuidBytes() const noexcept
{
    return getType() == Type::Uuid ? payload.uuid : nullptr;
}

// A text is true whenever it is nonempty, so both "0" and "false" are true; a nil UUID is false.
bool ValueVariant::toBool() const noexcept
{
    switch (getType())
    {
        case Type::Int32:      return payload.int32 != 0;
        case Type::Int64:      return payload.int64 != 0;
        case Type::Float:      return payload.real != 0.0f; // a NaN is true
        case Type::InlineText:
        case Type::HeapText:   return getText()[0] != '\0';
        case Type::Uuid:       return ! getUuid().isNull();
        case Type::Null:
        default:               return false;
    }
}

std::int32_t ValueVariant::toInt32() const noexcept
{
    switch (getType())
    {
        case Type::Int32: return payload.int32;
        // Example: 4294967297 (2^32 + 1) becomes 1.
        case Type::Int64: return lowBitsOf (payload.int64);
        // Truncates toward zero; NaN and values outside the int32 range become INT32_MIN.
        case Type::Float: return truncateToInt32 (payload.real);
        case Type::InlineText:
        case Type::HeapText:
        {
            // The parser's output is taken as it leaves it, whatever it reports.
            int value = 0;
            try { Poco::NumberParser::tryParse (getText(), value); } catch (...) { value = 0; }
            return value;
        }
        case Type::Null:
        case Type::Uuid:
        default:          return 0;
    }
}

std::int64_t ValueVariant::toInt64() const noexcept
{
    switch (getType())
    {
        case Type::Int32: return payload.int32;
        case Type::Int64: return payload.int64;
        case Type::Float: return truncateToInt64 (payload.real);
        case Type::InlineText:
        case Type::HeapText:
        {
            Poco::Int64 value = 0;
            try { Poco::NumberParser::tryParse64 (getText(), value); } catch (...) { value = 0; }
            return value;
        }
        case Type::Null:
        case Type::Uuid:
        default:          return 0;
    }
}

float ValueVariant::toFloat() const noexcept
{
    switch (getType())
    {
        case Type::Int32: return static_cast<float> (payload.int32);
        // Integers above 2^24 in magnitude round to the nearest float: 16777217 becomes 16777216.
        case Type::Int64: return static_cast<float> (payload.int64);
        case Type::Float: return payload.real;
        case Type::InlineText:
        case Type::HeapText:
        {
            // Texts are parsed as double and then rounded by narrowToFloat, so "1e39" gives
            // infinity rather than reaching an out-of-range cast.
            double value = 0.0;
            try { Poco::NumberParser::tryParseFloat (getText(), value); } catch (...) { value = 0.0; }
            return narrowToFloat (value);
        }
        case Type::Null:
        case Type::Uuid:
        default:          return 0.0f;
    }
}

// Floats use %f with six decimals, so 1.5f gives "1.500000". Null prints as "<null>", which
// fromMessageAs then stores as an ordinary text when a text is requested.
std::string ValueVariant::toText() const
{
    char buffer[numberTextBufferSize];

    switch (getType())
    {
        case Type::Null:  return "<null>";
        case Type::Int32: std::snprintf (buffer, sizeof buffer, "%d", static_cast<int> (payload.int32)); return buffer;
        case Type::Int64: std::snprintf (buffer, sizeof buffer, "%lld", static_cast<long long> (payload.int64)); return buffer;
        case Type::Float: std::snprintf (buffer, sizeof buffer, "%f", static_cast<double> (payload.real)); return buffer;
        case Type::InlineText:
        case Type::HeapText: return getText();
        case Type::Uuid:  return getUuid().toString();
        default:          return "<null>";
    }
}

// A text that does not parse in the UUID text form gives the nil UUID; numbers go through getUuid
// and give the nil UUID as well.
Poco::UUID ValueVariant::toUuid() const
{
    if (isText())
    {
        Poco::UUID uuid;
        if (! uuid.tryParse (getText()))
            return Poco::UUID::null();
        return uuid;
    }
    return getUuid();
}

Poco::UUID ValueVariant::getUuid() const noexcept
{
    Poco::UUID uuid;
    if (getType() == Type::Uuid)
        uuid.copyFrom (reinterpret_cast<const char*> (payload.uuid));
    return uuid;
}

// Each kind sets its own field of the message's value case; null goes as null_value 0 and a UUID
// as its 16 raw bytes.
void ValueVariant::toMessage (VeskProtocolMessage::Value& message) const
{
    switch (getType())
    {
        case Type::Int32: message.set_int_value (payload.int32); break;
        case Type::Int64: message.set_int_64_value (payload.int64); break;
        case Type::Float: message.set_float_value (payload.real); break;
        case Type::InlineText:
        case Type::HeapText: message.set_string_value (getText()); break;
        case Type::Uuid:  message.set_uuid_value (payload.uuid, sizeof payload.uuid); break;
        case Type::Null:
        default:          message.set_null_value (0); break;
    }
}

void ValueVariant::toMessage (VeskProtocolMessage::Value* message) const
{
    if (message != nullptr)
        toMessage (*message);
}

void ValueVariant::fromMessage (const VeskProtocolMessage::Value& message)
{
    using Message = VeskProtocolMessage::Value;

    switch (message.value_type_case())
    {
        case Message::kIntValue:    setInt32 (message.int_value()); break;
        case Message::kInt64Value:  setInt64 (message.int_64_value()); break;
        case Message::kFloatValue:  setFloat (message.float_value()); break;
        // c_str stops the copy at the first zero byte of the message string.
        case Message::kStringValue: setText (message.string_value().c_str()); break;
        case Message::kUuidValue:
        {
            const std::string& bytes = message.uuid_value();
            Poco::UUID uuid;
            // A uuid_value of any length other than 16 gives the nil UUID rather than reading
            // short or long data.
            if (bytes.size() == sizeof payload.uuid)
                uuid.copyFrom (bytes.data());
            setUuid (uuid);
            break;
        }
        case Message::kNullValue:
        case Message::VALUE_TYPE_NOT_SET:
        default:                    setNull(); break;
    }
}

// Converts with the to methods instead of requiring a matching field. Example: an int_64_value of
// 4294967297 requested as Int32 gives 1, and a null message requested as text gives the text
// "<null>".
ValueVariant ValueVariant::fromMessageAs (const VeskProtocolMessage::Value& message, Type requested)
{
    ValueVariant read;
    read.fromMessage (message);

    ValueVariant result;
    switch (requested)
    {
        case Type::Int32:      result.setInt32 (read.toInt32()); break;
        case Type::Int64:      result.setInt64 (read.toInt64()); break;
        case Type::Float:      result.setFloat (read.toFloat()); break;
        case Type::InlineText:
        case Type::HeapText:   result.setText (read.toText()); break;
        case Type::Uuid:       result.setUuid (read.toUuid()); break;
        case Type::Null:
        default:               break;
    }
    return result;
}

// Different tags are never equal, so Int32 5 and Int64 5 differ.
bool ValueVariant::equals (const ValueVariant& other) const noexcept
{
    if (tag != other.tag)
        return false;

    switch (getType())
    {
        case Type::Int32:
        // Only the bytes of the live member are compared; the float's 4 bytes sit at the same
        // offset as the int32.
        case Type::Float:      return std::memcmp (&payload, &other.payload, 4) == 0;
        case Type::Int64:      return std::memcmp (&payload, &other.payload, 8) == 0;
        case Type::Uuid:       return std::memcmp (payload.uuid, other.payload.uuid, sizeof payload.uuid) == 0;
        case Type::InlineText:
        case Type::HeapText:   return std::strcmp (getText(), other.getText()) == 0;
        case Type::Null:
        default:               return true;
    }
}

} // namespace Lumerant
