#pragma once

#include <Poco/UUID.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace VeskProtocolMessage { class Value; }

namespace Lumerant
{

/**
 * One parameter value: null, a 32- or 64-bit signed integer, a float, a text or
 * a UUID, in a fixed 64-byte record (a 56-byte payload and a one-byte tag).
 *
 * Texts are byte strings up to their first zero byte. A text of fewer than 56
 * bytes lives inside the value; a longer one is a heap copy owned by it, so a
 * copy of a long text is a new allocation. Conversions never fail or throw.
 */
class ValueVariant
{
public:
    enum class Type : int
    {
        Null = 0,
        Int32 = 1,
        Int64 = 2,
        Float = 3,
        InlineText = 4,
        HeapText = 5,
        Uuid = 6
    };

    static constexpr std::size_t payloadSize = 56;

    // Texts of this many bytes or more are kept on the heap.
    static constexpr std::size_t maxInlineTextLength = payloadSize - 1;

    ValueVariant() noexcept;
    ValueVariant (const ValueVariant& other);
    ValueVariant (ValueVariant&& other) noexcept;
    ~ValueVariant();

    explicit ValueVariant (std::int32_t value) noexcept;
    explicit ValueVariant (std::int64_t value) noexcept;
    explicit ValueVariant (float value) noexcept;
    explicit ValueVariant (const char* text);
    explicit ValueVariant (const std::string& text);
    explicit ValueVariant (const Poco::UUID& uuid) noexcept;

    ValueVariant& operator= (const ValueVariant& other);
    ValueVariant& operator= (ValueVariant&& other) noexcept;

    void setNull() noexcept;
    void setInt32 (std::int32_t value) noexcept;
    void setInt64 (std::int64_t value) noexcept;
    void setFloat (float value) noexcept;

    // A null pointer stores the empty text. The text may be (part of) this
    // value's own text.
    void setText (const char* text);
    void setText (const std::string& text) { setText (text.c_str()); }

    void setUuid (const Poco::UUID& uuid) noexcept;

    void assign (const ValueVariant& other);

    // Readers of the payload as it is held. Each answers 0, the empty text or
    // null bytes when the value holds another kind.
    Type getType() const noexcept { return static_cast<Type> (tag); }
    bool isNull() const noexcept { return getType() == Type::Null; }
    bool isText() const noexcept { return getType() == Type::InlineText || getType() == Type::HeapText; }
    std::int32_t getInt32() const noexcept;
    std::int64_t getInt64() const noexcept;
    float getFloat() const noexcept;
    const char* getText() const noexcept;
    std::size_t getTextLength() const noexcept;

    // The 16 UUID bytes in network order, or null unless the value is a UUID.
    const std::uint8_t* getUuidBytes() const noexcept;

    bool toBool() const noexcept;
    std::int32_t toInt32() const noexcept;
    std::int64_t toInt64() const noexcept;
    float toFloat() const noexcept;
    std::string toText() const;
    Poco::UUID toUuid() const;

    // The UUID when the value holds one, else the nil UUID (texts are not parsed).
    Poco::UUID getUuid() const noexcept;

    void toMessage (VeskProtocolMessage::Value& message) const;
    void toMessage (VeskProtocolMessage::Value* message) const;
    void fromMessage (const VeskProtocolMessage::Value& message);

    // The message read as fromMessage reads it, converted to the requested
    // kind; a text request is answered by the text's own tag, and any value
    // outside the enumeration gives null.
    static ValueVariant fromMessageAs (const VeskProtocolMessage::Value& message, Type requested);

    // Same tag and same payload; floats compare by their bits, so 0.0 and
    // -0.0 differ and a NaN equals a NaN of the same bits.
    bool equals (const ValueVariant& other) const noexcept;

    // Exact inequality; defined with the value utilities.
    bool operator!= (const ValueVariant& other) const noexcept;

private:
    void releaseHeapText() noexcept;
    void storeText (const char* text, std::size_t length);

    union Payload
    {
        std::int32_t int32;
        std::int64_t int64;
        float real;
        char* heapText;
        char inlineText[payloadSize];
        std::uint8_t uuid[16];
    };

    Payload payload;
    std::uint8_t tag;
};

} // namespace Lumerant
