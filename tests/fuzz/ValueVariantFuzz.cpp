// Reads arbitrary bytes as the protocol's Value into ValueVariant, the way
// values arrive in replies and notifications. The seeds are the messages of
// the value tests. A value read from the wire goes back to the wire and reads
// as the same value; every conversion and every requested kind gives a
// defined result.
#include "FuzzSupport.h"

#include "client/ValueVariant.h"

#include "Parameter/Value.pb.h"

#include <cstdint>
#include <string>

using Lumerant::ValueVariant;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (FuzzSupport::quietProtobuf(), true);
    (void) quiet;

    VeskProtocolMessage::Value message;
    if (! message.ParseFromArray (data, static_cast<int> (size)))
        return 0;

    ValueVariant value (std::int32_t { 99 });
    value.fromMessage (message);

    VeskProtocolMessage::Value wire;
    value.toMessage (wire);
    VeskProtocolMessage::Value received;
    if (! received.ParseFromString (wire.SerializeAsString()))
        FuzzSupport::fail ("ValueVariantFuzz", "a value written to the wire does not parse");
    ValueVariant back;
    back.fromMessage (received);
    if (! back.equals (value))
        FuzzSupport::fail ("ValueVariantFuzz", "a value does not survive the round trip");

    (void) value.toBool();
    (void) value.toInt32();
    (void) value.toInt64();
    (void) value.toFloat();
    (void) value.toUuid();
    const std::string text = value.toText();
    if (value.isText() && text != value.getText())
        FuzzSupport::fail ("ValueVariantFuzz", "a text reads back differently");

    // Copies, and a value set from its own text.
    ValueVariant copy (value);
    if (! copy.equals (value))
        FuzzSupport::fail ("ValueVariantFuzz", "a copy differs");
    if (copy.isText())
    {
        copy.setText (copy.getText());
        if (! copy.equals (value))
            FuzzSupport::fail ("ValueVariantFuzz", "setting a value from its own text changed it");
    }

    for (int requested = -1; requested <= 9; ++requested)
    {
        const ValueVariant converted = ValueVariant::fromMessageAs (message, static_cast<ValueVariant::Type> (requested));
        (void) converted.toText();
        if ((requested < 0 || requested > 6) && ! converted.isNull())
            FuzzSupport::fail ("ValueVariantFuzz", "a kind outside the enumeration did not give null");
    }
    return 0;
}
