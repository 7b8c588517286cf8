#pragma once

#include <cstdint>
#include <string>

namespace google { namespace protobuf { namespace io {
class CodedInputStream;
class CodedOutputStream;
} } }

namespace VeskProtocolMessage { class ObjectInfo; }

namespace Lumerant
{

/**
 * The storage side of an instrument object: its settings as an opaque byte
 * buffer, its stored information, defaults and hooks. No data of its own.
 */
class StorableObjectBase
{
public:
    virtual ~StorableObjectBase();

    virtual const char* getStorageTypeName() = 0;
    virtual std::int32_t getStorageVersion() = 0;

    // Null when the object has no stored information.
    virtual const VeskProtocolMessage::ObjectInfo* getObjectInfo() = 0;
    virtual void setObjectInfo (const VeskProtocolMessage::ObjectInfo& info) = 0;

    virtual bool isStorable() = 0;
    virtual bool readFromBuffer (const std::string& buffer) = 0;
    virtual bool writeToBuffer (std::string& buffer) = 0;

    // One record: a 4-byte little-endian byte count, then the buffer.
    virtual void writeToStream (google::protobuf::io::CodedOutputStream& stream) = 0;
    virtual bool readFromStream (google::protobuf::io::CodedInputStream& stream) = 0;

    virtual std::string getDebugString() = 0;
    virtual bool hasDefaultSettings() = 0;
    virtual bool writeAsDefaults() = 0;
    virtual bool recallDefaultSettings() = 0;
    virtual void extraStorageHookA() = 0;
    virtual bool extraStorageCheckA() = 0;
    virtual bool extraStorageCheckB() = 0;
    virtual void extraStorageHookB() = 0;

protected:
    StorableObjectBase() = default;
    StorableObjectBase (const StorableObjectBase&) = default;
    StorableObjectBase& operator= (const StorableObjectBase&) = default;
};

} // namespace Lumerant
