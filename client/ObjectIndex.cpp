/*
 * Keeps the client's indexes of remote objects consistent with each other: identifier to object,
 * path to object and its reverse, ancestor identifier to descendants, and a per-object filing of
 * the identifier and parent list recorded when the object was added. add files an object, and
 * remove erases only the entries named by its filing and reverse path. rename rewrites the paths
 * of an object and of the descendants found through the ancestor map. The root is keyed as "|"
 * whether it is asked for by "" or by "|".
 */
#include "client/ObjectIndex.h"

#include "client/RemoteObject.h"

#include <algorithm>

namespace Lumerant
{

namespace
{
    const std::string& rootKey (const std::string& path)
    {
        // Held through a pointer that is never deleted, so the returned reference stays valid even
        // during static destruction.
        static const std::string* const root = new std::string ("|");
        return path.empty() ? *root : path;
    }

    bool startsWith (const std::string& text, const std::string& prefix)
    {
        return text.size() >= prefix.size() && text.compare (0, prefix.size(), prefix) == 0;
    }
} // namespace

// Rejects empty names and any name holding the separator "|", a line feed or a NUL, because rename
// splices the name straight into path keys.
bool ObjectIndex::isUsableName (const std::string& name)
{
    return ! name.empty() && name.find ('|') == std::string::npos && name.find ('\n') == std::string::npos
           && name.find ('\0') == std::string::npos;
}

RemoteObject* ObjectIndex::findById (std::int64_t objectId) const
{
    const auto found = byId.find (objectId);
    return found != byId.end() ? found->second : nullptr;
}

RemoteObject* ObjectIndex::findByPath (const std::string& path) const
{
    const auto found = byPath.find (rootKey (path));
    return found != byPath.end() ? found->second : nullptr;
}

std::string ObjectIndex::pathOf (RemoteObject* object) const
{
    const auto found = pathByObject.find (object);
    return found != pathByObject.end() ? found->second : std::string();
}

// Only the new path's reverse entry is written here; a caller moving an object clears its earlier
// path with removePathOf first, or the old byPath key would still point to it.
void ObjectIndex::setPath (const std::string& path, RemoteObject* object)
{
    // Whoever held the path loses it: at most one object per path.
    const auto holder = byPath.find (path);
    if (holder != byPath.end())
    {
        pathByObject.erase (holder->second);
        byPath.erase (holder);
    }
    byPath[path] = object;
    pathByObject[object] = path;
}

void ObjectIndex::removePathOf (RemoteObject* object)
{
    const auto found = pathByObject.find (object);
    if (found == pathByObject.end())
        return;

    const auto entry = byPath.find (found->second);
    if (entry != byPath.end() && entry->second == object)
        byPath.erase (entry);
    pathByObject.erase (found);
}

// Null objects are ignored. Adding again refreshes the identifier entry, and the path is set only
// when the object has none. The ancestor list is taken only at first filing, so remove later
// erases exactly the byAncestor entries made here.
void ObjectIndex::add (const std::string& path, RemoteObject* object)
{
    if (object == nullptr)
        return;

    const std::string& key = rootKey (path);
    const std::int64_t objectId = object->getObjectId();
    byId[objectId] = object;

    const auto own = pathByObject.find (object);
    if (own == pathByObject.end())
    {
        setPath (key, object);
    }
    else if (own->second != key)
    {
        // The object keeps the path it has; the key only leaves its holder.
        const auto holder = byPath.find (key);
        if (holder != byPath.end())
        {
            pathByObject.erase (holder->second);
            byPath.erase (holder);
        }
    }

    auto& filing = filings[object];
    // A changed identifier drops the old identifier entry, unless another object now holds that
    // identifier.
    if (filing.objectId != 0 && filing.objectId != objectId)
    {
        const auto old = byId.find (filing.objectId);
        if (old != byId.end() && old->second == object)
            byId.erase (old);
    }
    filing.objectId = objectId;

    if (filing.ancestors.empty())
    {
        filing.ancestors = object->getParentIds();
        for (const std::int64_t ancestor : filing.ancestors)
            byAncestor.emplace (ancestor, object);
    }
}

void ObjectIndex::remove (RemoteObject* object)
{
    const auto found = filings.find (object);
    removePathOf (object);

    if (found == filings.end())
    {
        // Not filed: only an identifier entry could still name it.
        for (auto it = byId.begin(); it != byId.end(); ++it)
            if (it->second == object)
            {
                // Without a filing the identifier is unknown, so the map is scanned by value; the
                // scan stops at the first match.
                byId.erase (it);
                break;
            }
        return;
    }

    const auto idEntry = byId.find (found->second.objectId);
    if (idEntry != byId.end() && idEntry->second == object)
        byId.erase (idEntry);

    for (const std::int64_t ancestor : found->second.ancestors)
    {
        auto range = byAncestor.equal_range (ancestor);
        for (auto it = range.first; it != range.second;)
            it = (it->second == object) ? byAncestor.erase (it) : std::next (it);
    }
    filings.erase (found);
}

// Repeats are skipped in case an ancestor identifier occurs twice in one filing; the remaining
// order is equal_range's, which for a multimap is insertion order.
std::vector<RemoteObject*> ObjectIndex::findDescendants (std::int64_t ancestorId) const
{
    std::vector<RemoteObject*> result;
    const auto range = byAncestor.equal_range (ancestorId);
    for (auto it = range.first; it != range.second; ++it)
        if (std::find (result.begin(), result.end(), it->second) == result.end())
            result.push_back (it->second);
    return result;
}

void ObjectIndex::forgetId (std::int64_t objectId)
{
    byId.erase (objectId);
}

// Descendants are gathered before anything changes, so an unusable name can still unfile the whole
// subtree.
void ObjectIndex::rename (std::int64_t objectId, const std::string& newName)
{
    RemoteObject* const object = findById (objectId);
    const std::vector<RemoteObject*> descendants = findDescendants (objectId);

    if (! isUsableName (newName))
    {
        // Spliced into the keys, such a name would file objects under paths
        // the instrument does not have; they are looked up afresh instead.
        if (object != nullptr)
            remove (object);
        for (RemoteObject* descendant : descendants)
            remove (descendant);
        return;
    }

    if (object != nullptr)
    {
        // Only the last component is replaced: "|a|b" renamed to "x" becomes "|a|x". A path
        // without "|" is left as it is.
        const std::string path = object->getFullPath();
        const auto lastSeparator = path.rfind ('|');
        if (lastSeparator != std::string::npos)
        {
            const std::string newPath = path.substr (0, lastSeparator + 1) + newName;
            object->setFullPath (newPath);
            removePathOf (object);
            setPath (newPath, object);
        }
    }

    // All descendants share one old prefix and one new prefix, taken from the first descendant
    // that needs moving; later descendants are only tested against that pair.
    bool prefixesSet = false;
    std::string oldPrefix, newPrefix;
    std::vector<std::pair<RemoteObject*, std::string>> rekeyed;

    for (RemoteObject* descendant : descendants)
    {
        const std::string path = descendant->getFullPath();

        if (prefixesSet)
        {
            if (startsWith (path, newPrefix) || ! startsWith (path, oldPrefix))
                continue;
            rekeyed.emplace_back (descendant, newPrefix + path.substr (oldPrefix.size()));
            continue;
        }

        const auto& ancestors = filings[descendant].ancestors;
        const auto position = std::find (ancestors.begin(), ancestors.end(), objectId);
        if (position == ancestors.end())
            continue;
        // Index 0 is treated as the nearest parent. For "|a|b|c" with b at k = 0, the first
        // separator from the end is the one before c (after), and the second is the one before b
        // (before).
        const std::size_t k = static_cast<std::size_t> (position - ancestors.begin());

        // The (k+1)-th and (k+2)-th separators counted from the end.
        std::size_t seen = 0;
        std::size_t after = std::string::npos, before = std::string::npos;
        for (std::size_t i = path.size(); i-- > 0;)
        {
            if (path[i] != '|')
                continue;
            ++seen;
            if (seen == k + 1)
                after = i;
            else if (seen == k + 2)
            {
                before = i;
                break;
            }
        }
        if (before == std::string::npos || after == std::string::npos)
            continue;

        if (path.compare (before + 1, after - before - 1, newName) == 0 && after - before - 1 == newName.size())
            continue;

        oldPrefix = path.substr (0, after + 1);
        // For "|a|b|c", renaming b to x gives oldPrefix "|a|b|" and newPrefix "|a|x|", so c
        // becomes "|a|x|c".
        newPrefix = path.substr (0, before + 1) + newName + "|";
        prefixesSet = true;
        rekeyed.emplace_back (descendant, newPrefix + path.substr (oldPrefix.size()));
    }

    // All old paths are dropped before any new one is set. setPath evicts a holder, so otherwise
    // it could unfile a descendant whose old path equals another descendant's new one.
    for (const auto& [descendant, newPath] : rekeyed)
        removePathOf (descendant);

    for (const auto& [descendant, newPath] : rekeyed)
    {
        setPath (newPath, descendant);
        descendant->setFullPath (newPath);
    }
}

void ObjectIndex::clear()
{
    byId.clear();
    byAncestor.clear();
    byPath.clear();
    pathByObject.clear();
    filings.clear();
}

} // namespace Lumerant
