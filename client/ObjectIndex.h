#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Lumerant
{

class RemoteObject;

/**
 * The client's three indexes of the remote objects it has handed out: by
 * object identifier, by full path, and by every ancestor identifier of each
 * object. Holds no references and no lock: the client guards it with its
 * directory lock.
 *
 * Each object is filed under the identifier and the parent identifiers it had
 * when it was registered, so that its removal takes out exactly its own
 * entries, whatever the object's state has become meanwhile.
 */
class ObjectIndex
{
public:
    RemoteObject* findById (std::int64_t objectId) const;

    // The empty path is the root's, "|".
    RemoteObject* findByPath (const std::string& path) const;

    // The object now answers for its identifier; it takes the path over from
    // any other object, unless it already has a path of its own.
    void add (const std::string& path, RemoteObject* object);

    // Takes out only the entries that point to this object.
    void remove (RemoteObject* object);

    // The objects filed under ancestorId, in registration order.
    std::vector<RemoteObject*> findDescendants (std::int64_t ancestorId) const;

    // The identifier alone; path and ancestor entries stay.
    void forgetId (std::int64_t objectId);

    // Re-keys the object and its filed descendants after a rename. A name that
    // would corrupt the paths (empty, or holding "|" or a line feed) takes
    // them out of the index instead.
    void rename (std::int64_t objectId, const std::string& newName);

    void clear();

    bool contains (RemoteObject* object) const { return filings.count (object) != 0; }
    std::size_t size() const { return filings.size(); }

    // The path an object is filed under; empty when it has none.
    std::string pathOf (RemoteObject* object) const;

    static bool isUsableName (const std::string& name);

private:
    struct Filing
    {
        std::int64_t objectId = 0;
        std::vector<std::int64_t> ancestors;
    };

    void setPath (const std::string& path, RemoteObject* object);
    void removePathOf (RemoteObject* object);

    std::map<std::int64_t, RemoteObject*> byId;
    std::multimap<std::int64_t, RemoteObject*> byAncestor;
    std::map<std::string, RemoteObject*> byPath;
    std::map<RemoteObject*, std::string> pathByObject;
    std::map<RemoteObject*, Filing> filings;
};

} // namespace Lumerant
