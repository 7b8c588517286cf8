/*
 * Holds at most one copied entry: a storage type name, a kind tag, a display name, one settings
 * buffer per copied object as that object writes it, and optionally captured values with their
 * modulation triples. The copy methods build a fresh entry and replace the held one only on full
 * success, so a failed copy keeps the previous entry. pasteTo either appends the buffers as new
 * children of a single target of another type, or reads them into same-type targets in turn and
 * spills leftovers onto following siblings or new children of the first target's parent. A paste
 * may first open a new undo transaction, and each child it creates or spills onto is preceded by a
 * checkpoint wait on the client. pasteValuesTo writes captured values back by position.
 */
#include "client/Clipboard.h"

#include "client/Client.h"
#include "client/UndoManagerBase.h"

#include <cstring>

namespace Lumerant
{

namespace
{
    // Maps a null C string to an empty string so comparisons and concatenation never see null.
    std::string textOf (const char* text)
    {
        return text != nullptr ? std::string (text) : std::string();
    }

    // False for a null object; otherwise compares type names as text, so an object with a null
    // type name matches only an empty name.
    bool sameType (Object* object, const std::string& storageTypeName)
    {
        return object != nullptr && textOf (object->getStorageTypeName()) == storageTypeName;
    }

    // Timeout handed to each client checkpoint in waitForInstrument.
    constexpr std::uint32_t checkpointTimeoutMs = 1000;

    // The three values of one modulation entry, found by name under it.
    struct ModulationSlot
    {
        // Each child is looked up by name once; any that is missing stays null, which isComplete
        // reports.
        explicit ModulationSlot (Object& entry)
            : source (entry.getChildByName ("Source")),
              intensity (entry.getChildByName ("Intensity")),
              intensityModSource (entry.getChildByName ("Intensity Mod Source"))
        {
        }

        // Callers treat an incomplete slot as failure of the whole capture or paste of values.
        bool isComplete() const { return source != nullptr && intensity != nullptr && intensityModSource != nullptr; }

        Object* const source;
        Object* const intensity;
        Object* const intensityModSource;
    };
} // namespace

Clipboard::Clipboard (Client* owner) : client (owner) {}
Clipboard::~Clipboard() = default;

// Empty while nothing has been copied.
std::string Clipboard::getStorageTypeName() const
{
    return entry != nullptr ? entry->storageTypeName : std::string();
}

// Example: entry type "Program" named "Lead" and a target named "Slot 3" give "Paste Program
// 'Lead' to 'Slot 3'"; a missing entry or target leaves that part empty.
std::string Clipboard::getPasteTransactionName (Object* target) const
{
    return "Paste " + getStorageTypeName() + " '" + (entry != nullptr ? entry->name : std::string()) + "' to '"
           + (target != nullptr ? textOf (target->getName()) : std::string()) + "'";
}

Object* Clipboard::findStorableObject (Object* object)
{
    return Object::findStorableObject (object);
}

// Fails and keeps the held entry when the object is null, has no storage type name or cannot write
// its settings.
bool Clipboard::copyFrom (Object* object, const std::string& kind)
{
    if (object == nullptr)
        return false;

    const std::string storageTypeName = textOf (object->getStorageTypeName());
    if (storageTypeName.empty())
        return false;

    std::string buffer;
    if (! object->writeToBuffer (buffer))
        return false;

    auto made = std::make_unique<Entry>();
    made->storageTypeName = storageTypeName;
    made->kind = kind;
    // The object's name is the default; a "Name" child of string type overrides it.
    made->name = textOf (object->getName());

    if (Object* nameChild = object->getChildByName ("Name"))
    {
        ParameterDescriptor* descriptor = nameChild->getParameterDescriptor();
        if (descriptor != nullptr && descriptor->getType() == ParameterDescriptor::ParameterType::String)
        {
            const ValueVariant value = nameChild->getValue();
            // A non-text value of that child gives an empty name rather than falling back to the
            // object's name.
            made->name = value.isText() ? std::string (value.getText()) : std::string();
        }
    }

    made->settingsBuffers.push_back (std::move (buffer));
    // Replacing only here keeps the previous entry on every early return; values captured on the
    // old entry go with it.
    entry = std::move (made);
    return true;
}

bool Clipboard::copyObjectsFrom (const std::vector<Object*>& objects, const std::optional<std::string>& name,
                                 const std::string& kind)
{
    // The first object fixes the storage type that every other object must match.
    if (objects.empty() || objects.front() == nullptr)
        return false;

    const std::string storageTypeName = textOf (objects.front()->getStorageTypeName());
    if (storageTypeName.empty())
        return false;

    auto made = std::make_unique<Entry>();
    made->storageTypeName = storageTypeName;
    made->kind = kind;
    // Without a given name the type name gets an "s", e.g. "Program" becomes "Programs".
    made->name = name.has_value() ? *name : storageTypeName + "s";

    for (Object* object : objects)
    {
        std::string buffer;
        // A null object, one of another type, or a failed write abandons the whole copy and keeps
        // the held entry.
        if (! sameType (object, storageTypeName) || ! object->writeToBuffer (buffer))
            return false;
        made->settingsBuffers.push_back (std::move (buffer));
    }

    entry = std::move (made);
    return true;
}

bool Clipboard::copyValuesFrom (const std::vector<Object*>& objects)
{
    // Values attach only to an entry holding exactly one settings buffer.
    if (entry == nullptr || entry->settingsBuffers.size() != 1)
        return false;

    // One record per object in the same order, so pasteValuesTo can match them by position.
    std::vector<ObjectValues> captured (objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i)
    {
        Object* const object = objects[i];
        if (object == nullptr)
            return false;

        captured[i].value = object->getValue();
        // Every child is read as a modulation entry; one lacking any of the three named values
        // fails the whole capture.
        const int count = object->getNumChildren();
        for (int j = 0; j < count; ++j)
        {
            Object* const child = object->getChild (j);
            if (child == nullptr)
                return false;

            const ModulationSlot slot (*child);
            if (! slot.isComplete())
                return false;

            captured[i].modulations.push_back ({ slot.source->getValue(), slot.intensity->getValue(),
                                                 slot.intensityModSource->getValue() });
        }
    }

    entry->objectValues = std::move (captured);
    return true;
}

bool Clipboard::canPasteTo (Object* object, const std::string& kind)
{
    // The kind must match exactly; a same-type object then accepts an overwrite, any other one
    // only if it can create that type and create children.
    if (entry == nullptr || object == nullptr || kind != entry->kind)
        return false;
    if (sameType (object, entry->storageTypeName))
        return true;
    return object->canCreateType (entry->storageTypeName.c_str()) && object->canCreateChildObject();
}

// target must be non-null; without a request for a new transaction, or without an undo manager,
// the paste runs inside whatever transaction is current.
bool Clipboard::beginTransaction (Object* target, bool newTransaction, const std::optional<std::string>& transactionName)
{
    if (! newTransaction)
        return true;

    UndoManagerBase* const undoManager = target->getUndoManager();
    if (undoManager == nullptr)
        return true;

    // A transaction that did not begin would merge this paste into the
    // previous undo step.
    return undoManager->beginNewTransaction (transactionName.has_value() ? *transactionName
                                                                         : getPasteTransactionName (target));
}

bool Clipboard::waitForInstrument()
{
    // Without a client there is nothing to wait for, so this counts as success.
    return client == nullptr || client->checkpoint (checkpointTimeoutMs);
}

Object* Clipboard::appendChild (Object* parent)
{
    // Asks for one child at the current count, i.e. at the end; anything other than exactly one
    // created child yields null.
    const int index = parent->getNumChildren();
    if (parent->createChildObjects (index, 1, Object::changeByUserAction) != 1)
        return nullptr;
    return parent->getChild (index);
}

bool Clipboard::pasteAsChildren (Object* target, bool newTransaction, const std::optional<std::string>& transactionName,
                                 std::int32_t childLimit)
{
    const int current = target->getNumChildren();
    // Sixty-four bits keep current + count from overflowing. Example: limit 8, 6 children, 3
    // buffers: 6 + 3 > 8, so count becomes 2 and only the first two buffers are pasted; a limit of
    // zero or below means no limit.
    std::int64_t count = static_cast<std::int64_t> (entry->settingsBuffers.size());
    if (childLimit > 0 && current + count > childLimit)
        count = static_cast<std::int64_t> (childLimit) - current;
    if (count <= 0)
        return false;

    // Begun only after the count check, so a paste that would add nothing opens no undo step.
    if (! beginTransaction (target, newTransaction, transactionName))
        return false;

    for (std::int64_t i = 0; i < count; ++i)
    {
        Object* const child = appendChild (target);
        // Stops midway; children already added stay inside the transaction.
        if (child == nullptr || ! waitForInstrument())
            return false;
        if (! child->readFromBufferUndoable (entry->settingsBuffers[static_cast<std::size_t> (i)]))
            return false;
    }
    return true;
}

bool Clipboard::pasteTo (const std::vector<Object*>& targets, bool newTransaction,
                         const std::optional<std::string>& transactionName, std::int32_t childLimit)
{
    if (targets.empty() || targets.front() == nullptr || entry == nullptr)
        return false;

    Object* const first = targets.front();
    const std::string& type = entry->storageTypeName;

    // A single target of another type acts as a container: the buffers become its new children.
    if (targets.size() == 1 && ! sameType (first, type))
    {
        if (! first->canCreateType (type.c_str()))
            return false;
        return pasteAsChildren (first, newTransaction, transactionName, childLimit);
    }

    Object* const parent = first->getParent();
    // Buffers beyond the targets need a parent that can create the type; otherwise nothing is
    // pasted and no transaction begins.
    if (entry->settingsBuffers.size() > targets.size())
        if (parent == nullptr || ! parent->canCreateType (type.c_str()))
            return false;

    if (! beginTransaction (first, newTransaction, transactionName))
        return false;

    // The copy methods never make an entry without a buffer, which keeps the modulo below from
    // dividing by zero.
    const std::size_t bufferCount = entry->settingsBuffers.size();
    std::size_t index = 0, pasted = 0;
    bool allRead = true;
    Object* last = nullptr;
    // Buffers cycle over same-type targets: two buffers and five targets give 0, 1, 0, 1, 0.
    // Targets of another type are skipped yet still become last, so spill-over starts after the
    // last non-null target.
    for (Object* target : targets)
    {
        if (target == nullptr)
            continue;
        last = target;
        if (! sameType (target, type))
            continue;
        // A failed read does not stop the loop; with allRead on the right the read always runs and
        // only the result turns false.
        allRead = target->readFromBufferUndoable (entry->settingsBuffers[index]) && allRead;
        ++pasted;
        index = (index + 1) % bufferCount;
    }

    // Leftovers remain only when fewer same-type targets than buffers were seen; then index equals
    // pasted. Example: three buffers, one target: buffer 0 goes to it, buffers 1 and 2 to the next
    // siblings after last, or to new children once the siblings run out.
    if (pasted < bufferCount && parent != nullptr && last != nullptr)
    {
        const int lastIndex = parent->getChildIndex (last);
        int next = lastIndex + 1;
        const int existing = parent->getNumChildren();
        int appended = 0;

        for (std::size_t b = index; b < bufferCount; ++b, ++next)
        {
            // Spill-over stops once existing plus appended children reach the limit, even onto
            // siblings that already exist; with 7 children and a limit of 8, at most one child is
            // appended.
            if (childLimit > 0 && existing + appended >= childLimit)
                break;

            Object* child = nullptr;
            // Existing siblings after last are reused in order before any child is appended.
            if (next < existing)
            {
                child = parent->getChild (next);
                // Settings of one type are never written over another type.
                if (! sameType (child, type))
                    break;
            }
            else
            {
                child = appendChild (parent);
                if (child != nullptr)
                    ++appended;
            }

            // Buffers that find no place end spill-over without making the result false.
            if (child == nullptr)
                break;
            // Returns at once; reads already done stay applied.
            if (! waitForInstrument())
                return false;
            allRead = child->readFromBufferUndoable (entry->settingsBuffers[b]) && allRead;
            ++pasted;
        }
    }

    return pasted > 0 && allRead;
}

bool Clipboard::pasteValuesTo (const std::vector<Object*>& objects)
{
    // Needs exactly one captured record per object, matched by position.
    if (entry == nullptr || entry->settingsBuffers.size() != 1 || entry->objectValues.size() != objects.size())
        return false;

    for (std::size_t i = 0; i < objects.size(); ++i)
    {
        Object* const object = objects[i];
        if (object == nullptr)
            return false;

        const ObjectValues& record = entry->objectValues[i];
        object->setValue (record.value, Object::changeBySystem);
        // The child count is set to the record's modulation count before children are fetched by
        // index; a missing or incomplete child then fails the call, leaving earlier objects
        // already changed.
        object->setNumChildren (static_cast<int> (record.modulations.size()));

        for (std::size_t j = 0; j < record.modulations.size(); ++j)
        {
            Object* const child = object->getChild (static_cast<int> (j));
            if (child == nullptr)
                return false;

            const ModulationSlot slot (*child);
            if (! slot.isComplete())
                return false;

            slot.source->setValue (record.modulations[j].source, Object::changeBySystem);
            slot.intensity->setValue (record.modulations[j].intensity, Object::changeBySystem);
            slot.intensityModSource->setValue (record.modulations[j].intensityModSource, Object::changeBySystem);
        }
    }
    return true;
}

} // namespace Lumerant
