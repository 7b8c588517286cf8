/*
 * Simulates the instrument's side of ParameterDescriptorService by registering one handler per
 * method on the SimulatedInstrument under the service name below. Every handler and every setter
 * works on one shared State: a digest table keyed by value descriptor id, stored GetValidValues
 * answers, modulation-source mappings and a single leaf flag, all guarded by one mutex. Handlers
 * capture the State's shared_ptr, so they keep answering after this object is gone. announceChange
 * may first replace a digest and then publishes a parameter-descriptor-changed message for that
 * id.
 */
#include "instrument-sim/ParameterDescriptorServiceSim.h"

#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/ServerMessages.pb.h"

#include <cstdlib>

namespace InstrumentSim {

using namespace VeskProtocolMessage;

namespace {

// The service name every handler below is registered under.
const std::string service = "ParameterDescriptorService";

// Reduces a Value to int32: int64 and float values are narrowed with static_cast, and floats are
// truncated, so 63.9 gives 63. Every other case, including strings and an unset value, gives 0.
int32_t integerOf (const Value& value)
{
    switch (value.value_type_case())
    {
        case Value::kIntValue: return value.int_value();
        case Value::kInt64Value: return static_cast<int32_t> (value.int_64_value());
        case Value::kFloatValue: return static_cast<int32_t> (value.float_value());
        default: return 0;
    }
}

} // namespace

// The mutex guards every field except instrument, which is only used to publish.
struct ParameterDescriptorServiceSim::State
{
    explicit State (SimulatedInstrument& sim) : instrument (sim) {}

    SimulatedInstrument& instrument;
    mutable std::mutex mutex;
    // Digests keyed by value descriptor id. GetDigest and GetMultipleDigests answer from it, and
    // IsValidValue and both text conversions answer RESULT_NO_OBJECT for any id missing here.
    std::map<int64_t, Digest> table;
    std::function<void (GetParameterDescriptorMultipleDigestsResponse&)> multipleHook;
    // Whole GetValidValues answers keyed by descriptor id, kept apart from table: an id can have a
    // digest but no answer here, and the reverse.
    std::map<int64_t, GetValidValuesResponse> validValues;
    // Maps a (descriptor id, source id) pair to the object id that GetModulationSourceObject
    // answers.
    std::map<std::pair<int64_t, int32_t>, int64_t> modulationSources;
    // One flag answered for every IsAssociatedLeafObject request, whatever the request contains.
    bool leaf = true;
};

// Builds a RESULT_OK digest for an int descriptor with the given int bounds. defaultTable changes
// the type of some of these digests but keeps their bounds, and IsValidValue still compares
// against them.
ParameterDescriptorServiceSim::Digest ParameterDescriptorServiceSim::numericDigest (const std::string& name,
                                                                                   std::int32_t minimum,
                                                                                   std::int32_t maximum)
{
    Digest d;
    d.set_result (RESULT_OK);
    auto* descriptor = d.mutable_value_descriptor();
    descriptor->set_name (name);
    descriptor->set_type (VeskProtocolMessage::ParameterDescriptor::NUMERIC_INT);
    descriptor->mutable_min_value()->set_int_value (minimum);
    descriptor->mutable_max_value()->set_int_value (maximum);
    return d;
}

// The ids 5000, 5001 and 5002 are the descriptorIds of the ObjectServiceSim default tree's Level,
// Mode and Name nodes.
std::map<std::int64_t, ParameterDescriptorServiceSim::Digest> ParameterDescriptorServiceSim::defaultTable()
{
    std::map<int64_t, Digest> table;

    Digest level = numericDigest ("Level", 0, 127);
    level.mutable_value_descriptor()->set_unit_text ("dB");
    table[5000] = level;

    Digest mode = numericDigest ("Mode", 0, 1);
    mode.mutable_value_descriptor()->set_type (VeskProtocolMessage::ParameterDescriptor::STRING_LIST);
    mode.add_string_list_value ("Off");
    mode.add_string_list_value ("On");
    table[5001] = mode;

    // Bounds 0..0 make IsValidValue accept only values whose integer is 0. Every string value
    // reduces to 0, so every string is accepted.
    Digest text = numericDigest ("Name", 0, 0);
    text.mutable_value_descriptor()->set_type (VeskProtocolMessage::ParameterDescriptor::STRING);
    table[5002] = text;

    return table;
}

ParameterDescriptorServiceSim::ParameterDescriptorServiceSim (SimulatedInstrument& instrument)
    : state (std::make_shared<State> (instrument))
{
    // The default table is filled before any handler is registered.
    state->table = defaultTable();
    auto s = state;
    auto& sim = instrument;

    sim.on<GetParameterDescriptorDigestRequest, Digest> (service, "GetDigest", [s] (const auto& request, auto& response,
                                                                                    auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const auto it = s->table.find (request.value_descriptor_id());
        if (it == s->table.end())
            response.set_result (RESULT_NO_OBJECT);
        else
            response = it->second;
    });

    sim.on<GetParameterDescriptorMultipleDigestsRequest, GetParameterDescriptorMultipleDigestsResponse> (
        service, "GetMultipleDigests", [s] (const auto& request, auto& response, auto&) {
            // The hook is copied under the lock and called after the lock is released. std::mutex
            // is not recursive, so a hook that calls a setter would deadlock if it ran under the
            // lock.
            std::function<void (GetParameterDescriptorMultipleDigestsResponse&)> hook;
            {
                std::lock_guard<std::mutex> lock (s->mutex);
                response.set_result (RESULT_OK);
                // Adds one digest per requested id, in request order, so duplicate ids are
                // answered twice. An unknown id gets a RESULT_NO_OBJECT digest while the batch
                // result stays RESULT_OK.
                for (const int64_t id : request.value_descriptor_id())
                {
                    const auto it = s->table.find (id);
                    if (it == s->table.end())
                        response.add_digest()->set_result (RESULT_NO_OBJECT);
                    else
                        *response.add_digest() = it->second;
                }
                hook = s->multipleHook;
            }
            if (hook)
                hook (response);
        });

    sim.on<IsValidValueRequest, IsValidValueResponse> (service, "IsValidValue", [s] (const auto& request, auto& response,
                                                                                     auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const auto it = s->table.find (request.value_descriptor_id());
        if (it == s->table.end())
        {
            response.set_result (RESULT_NO_OBJECT);
            return;
        }
        const auto& d = it->second.value_descriptor();
        const int32_t v = integerOf (request.value());
        response.set_result (RESULT_OK);
        // Compares the integer form against the stored int bounds whatever the descriptor type.
        // For Level (5000, 0..127), 128 is invalid, and 127.5 truncates to 127 and is valid.
        response.set_is_valid (v >= d.min_value().int_value() && v <= d.max_value().int_value());
    });

    sim.on<GetValidValuesRequest, GetValidValuesResponse> (service, "GetValidValues", [s] (const auto& request,
                                                                                           auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        // Looks only in validValues, so a descriptor in table without a stored answer still gets
        // RESULT_NO_OBJECT.
        const auto it = s->validValues.find (request.value_descriptor_id());
        if (it == s->validValues.end())
            response.set_result (RESULT_NO_OBJECT);
        else
            response = it->second;
    });

    sim.on<ConvertValueToTextRequest, ConvertValueToTextResponse> (service, "ConvertValueToText",
                                                                   [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        if (s->table.count (request.value_descriptor_id()) == 0)
        {
            response.set_result (RESULT_NO_OBJECT);
            return;
        }
        response.set_result (RESULT_OK);
        // String values are echoed back. Other values become "#" plus their integer, so int 64
        // gives "#64". Neither the unit text nor the string list of the descriptor is used.
        if (request.value().value_type_case() == Value::kStringValue)
            response.set_text (request.value().string_value());
        else
            response.set_text ("#" + std::to_string (integerOf (request.value())));
    });

    sim.on<ConvertTextToValueRequest, ConvertTextToValueResponse> (service, "ConvertTextToValue",
                                                                   [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        if (s->table.count (request.value_descriptor_id()) == 0)
        {
            response.set_result (RESULT_NO_OBJECT);
            return;
        }
        response.set_result (RESULT_OK);
        // strtol reads leading decimal digits and ignores the rest, so "12dB" gives 12 and "Hall"
        // gives 0. The answer is always an int value.
        response.mutable_value()->set_int_value (static_cast<int32_t> (std::strtol (request.text().c_str(), nullptr, 10)));
    });

    sim.on<IsAssociatedLeafObjectRequest, IsAssociatedLeafObjectResponse> (
        service, "IsAssociatedLeafObject", [s] (const auto&, auto& response, auto&) {
            std::lock_guard<std::mutex> lock (s->mutex);
            response.set_result (RESULT_OK);
            response.set_is_leaf (s->leaf);
        });

    sim.on<GetModulationSourceObjectRequest, GetModulationSourceObjectResponse> (
        service, "GetModulationSourceObject", [s] (const auto& request, auto& response, auto&) {
            std::lock_guard<std::mutex> lock (s->mutex);
            const auto it = s->modulationSources.find ({ request.value_descriptor_id(), request.source_id() });
            // A pair that was never set answers RESULT_NO_OBJECT with object id 0.
            response.set_result (it != s->modulationSources.end() ? RESULT_OK : RESULT_NO_OBJECT);
            response.set_object_id (it != s->modulationSources.end() ? it->second : 0);
        });

    sim.on<GetValueGroupRequest, GetValueGroupResponse> (service, "GetValueGroup", [s] (const auto& request,
                                                                                        auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        response.set_result (RESULT_OK);
        // Checks no descriptor: the group is the integer divided by 10, truncating toward zero, so
        // 64 gives 6 and -5 gives 0.
        response.set_value_group (integerOf (request.value()) / 10);
    });

    // Both storage conversions touch no state, so they capture nothing and take no lock.
    // To-storage adds 1000 and from-storage subtracts it, so 64 round-trips through 1064 back to
    // 64.
    sim.on<ConvertValueToStorageRequest, ConvertValueToStorageResponse> (
        service, "ConvertValueToStorage", [] (const auto& request, auto& response, auto&) {
            response.set_result (RESULT_OK);
            response.mutable_value()->set_int_value (integerOf (request.value()) + 1000);
        });

    sim.on<ConvertValueFromStorageRequest, ConvertValueFromStorageResponse> (
        service, "ConvertValueFromStorage", [] (const auto& request, auto& response, auto&) {
            response.set_result (RESULT_OK);
            response.mutable_value()->set_int_value (integerOf (request.value()) - 1000);
        });
}

void ParameterDescriptorServiceSim::setDigest (std::int64_t id, const Digest& d)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    // Inserts the digest, or replaces one already stored under the same id.
    state->table[id] = d;
}

void ParameterDescriptorServiceSim::removeDigest (std::int64_t id)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->table.erase (id);
}

// Returns a copy taken under the lock, or nullopt for an unknown id.
std::optional<ParameterDescriptorServiceSim::Digest> ParameterDescriptorServiceSim::digest (std::int64_t id) const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    const auto it = state->table.find (id);
    if (it == state->table.end())
        return std::nullopt;
    return it->second;
}

void ParameterDescriptorServiceSim::setMultipleDigestsHook (
    std::function<void (GetParameterDescriptorMultipleDigestsResponse&)> hook)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->multipleHook = std::move (hook);
}

void ParameterDescriptorServiceSim::setValidValuesAnswer (std::int64_t id, const GetValidValuesResponse& answer)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->validValues[id] = answer;
}

void ParameterDescriptorServiceSim::setModulationSource (std::int64_t id, std::int32_t sourceId, std::int64_t objectId)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->modulationSources[{ id, sourceId }] = objectId;
}

void ParameterDescriptorServiceSim::setLeaf (bool isLeaf)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->leaf = isLeaf;
}

// Stores the new digest before publishing, so a client that fetches again on the notification gets
// the new one. With nullopt the table is left as it is, which lets a test publish after its own
// setDigest or removeDigest. The publish runs outside the mutex.
void ParameterDescriptorServiceSim::announceChange (std::int64_t id, std::optional<Digest> newDigest)
{
    if (newDigest)
        setDigest (id, *newDigest);
    ServerPublishMessage message;
    message.set_object_id (id);
    message.mutable_parameter_descriptor_changed();
    state->instrument.publish (message);
}

} // namespace InstrumentSim
