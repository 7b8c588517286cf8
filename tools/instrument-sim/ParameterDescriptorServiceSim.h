#pragma once

#include "API/Message/ParameterDescriptorMessages.pb.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace InstrumentSim {

class SimulatedInstrument;

/**
 * The instrument's side of ParameterDescriptorService over a table of
 * descriptor digests. ClipValue, which clients never send, stays
 * unimplemented.
 *
 * The default table:
 *     5000 "Level"  numeric int 0..127, unit "dB"
 *     5001 "Mode"   string list 0..1, texts "Off" and "On"
 *     5002 "Name"   string
 *
 * Conversions: a value's text is "#" and its integer (a string value is its
 * own text); a text's value is the integer it starts with; the storage form
 * is the value plus 1000.
 */
class ParameterDescriptorServiceSim
{
public:
    using Digest = VeskProtocolMessage::GetParameterDescriptorDigestResponse;

    explicit ParameterDescriptorServiceSim (SimulatedInstrument& instrument);

    static std::map<std::int64_t, Digest> defaultTable();
    static Digest numericDigest (const std::string& name, std::int32_t minimum, std::int32_t maximum);

    void setDigest (std::int64_t id, const Digest& digest);
    void removeDigest (std::int64_t id);
    std::optional<Digest> digest (std::int64_t id) const;

    /** Bends every GetMultipleDigests answer before it leaves. */
    void setMultipleDigestsHook (std::function<void (VeskProtocolMessage::GetParameterDescriptorMultipleDigestsResponse&)> hook);
    /** GetValidValues' answer for one descriptor; unset answers NO_OBJECT. */
    void setValidValuesAnswer (std::int64_t id, const VeskProtocolMessage::GetValidValuesResponse& answer);
    void setModulationSource (std::int64_t id, std::int32_t sourceId, std::int64_t objectId);
    void setLeaf (bool isLeaf);

    /** Replaces the digest (when given) and publishes 80 for the id. */
    void announceChange (std::int64_t id, std::optional<Digest> newDigest = std::nullopt);

private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace InstrumentSim
