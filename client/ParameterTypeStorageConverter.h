#pragma once

#include "client/ParameterDescriptor.h"
#include "client/TableMappingStorageConverter.h"

#include "Parameter/ParameterDescriptor.pb.h"

namespace Lumerant
{

/**
 * The client's parameter types against the wire enumeration, which orders
 * the last three differently: local 6, 7, 8 are stored as 8, 6, 7.
 */
class ParameterTypeStorageConverter final
    : public TableMappingStorageConverter<VeskProtocolMessage::ParameterDescriptor_Type, ParameterDescriptor::ParameterType, 9, 0>
{
public:
    /** The process-wide instance, whose table descriptors use for their types. */
    static const ParameterTypeStorageConverter& getInstance() noexcept;

    constexpr ParameterTypeStorageConverter() : TableMappingStorageConverter (entries) {}

private:
    static constexpr Table entries {{
        VeskProtocolMessage::ParameterDescriptor_Type_NUMERIC_INT,
        VeskProtocolMessage::ParameterDescriptor_Type_NUMERIC_FLOAT,
        VeskProtocolMessage::ParameterDescriptor_Type_STRING,
        VeskProtocolMessage::ParameterDescriptor_Type_STRING_LIST,
        VeskProtocolMessage::ParameterDescriptor_Type_TOGGLE,
        VeskProtocolMessage::ParameterDescriptor_Type_DATABASE_SELECTOR,
        VeskProtocolMessage::ParameterDescriptor_Type_DATABASE_UUID_SELECTOR,
        VeskProtocolMessage::ParameterDescriptor_Type_OBJECT_ALIAS,
        VeskProtocolMessage::ParameterDescriptor_Type_OBJECT_SELECTOR,
    }};

    ParameterTypeStorageConverter (const ParameterTypeStorageConverter&) = delete;
    ParameterTypeStorageConverter& operator= (const ParameterTypeStorageConverter&) = delete;
};

} // namespace Lumerant
