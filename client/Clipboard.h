#pragma once

#include "client/Object.h"
#include "client/ValueVariant.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Lumerant
{

class Client;

/**
 * Copies the settings of objects and pastes them onto objects of the same
 * storage type, or appends them as new children of an object that can hold
 * that type. Settings travel as the instrument's own settings buffers, so
 * every paste is carried out (and undoable) on the instrument, grouped into a
 * new transaction of the target's undo manager when asked.
 *
 * Used on one thread at a time; no object is kept after a call returns.
 */
class Clipboard
{
public:
    struct ModulationValues
    {
        ValueVariant source, intensity, intensityModSource;
    };

    struct ObjectValues
    {
        ValueVariant value;
        std::vector<ModulationValues> modulations; // one per child
    };

    struct Entry
    {
        std::string storageTypeName;
        std::string kind;
        std::string name;
        std::vector<std::string> settingsBuffers;
        std::vector<ObjectValues> objectValues;
    };

    explicit Clipboard (Client* client);
    virtual ~Clipboard();

    Clipboard (const Clipboard&) = delete;
    Clipboard& operator= (const Clipboard&) = delete;

    bool copyFrom (Object* object, const std::string& kind);
    bool copyObjectsFrom (const std::vector<Object*>& objects, const std::optional<std::string>& name,
                          const std::string& kind);

    // Captures the values into the held entry only when every object could be
    // read; otherwise the entry stays as it was.
    bool copyValuesFrom (const std::vector<Object*>& objects);

    bool canPasteTo (Object* object, const std::string& kind);

    // True only when something was pasted and every read and checkpoint
    // succeeded. Spill-over onto following siblings stops at one of another
    // storage type. Nothing is changed when a new transaction was asked for
    // and could not begin.
    bool pasteTo (const std::vector<Object*>& targets, bool newTransaction,
                  const std::optional<std::string>& transactionName, std::int32_t childLimit);

    bool pasteValuesTo (const std::vector<Object*>& objects);

    std::string getStorageTypeName() const;
    std::string getPasteTransactionName (Object* target) const;
    static Object* findStorableObject (Object* object);

    const Entry* getEntry() const { return entry.get(); }

private:
    bool beginTransaction (Object* target, bool newTransaction, const std::optional<std::string>& transactionName);
    bool pasteAsChildren (Object* target, bool newTransaction, const std::optional<std::string>& transactionName,
                          std::int32_t childLimit);
    Object* appendChild (Object* parent);
    bool waitForInstrument();

    Client* const client;
    std::unique_ptr<Entry> entry;
};

} // namespace Lumerant
