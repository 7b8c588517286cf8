#pragma once

#include "client/ChangeBroadcaster.h"

#include <string>

namespace Lumerant
{

/** An undo history that groups changes into named transactions. The
    operations that change the history report whether they were carried out. */
class UndoManagerBase : public ChangeBroadcaster
{
public:
    ~UndoManagerBase() override;

    virtual bool clearUndoHistory() = 0;
    virtual int reservedQueryA();                                   // 0
    virtual int reservedQueryB();                                   // 0
    virtual bool beginNewTransaction (const std::string& actionName) = 0;
    virtual bool canUndo() = 0;
    virtual std::string getUndoDescription() = 0;
    virtual bool undo() = 0;
    virtual bool undoCurrentTransactionOnly() = 0;
    virtual bool canRedo() = 0;
    virtual std::string getRedoDescription() = 0;
    virtual bool redo() = 0;
    virtual bool clearFutureTransactions() = 0;
    virtual bool isDirty() = 0;
    virtual void setDirty() = 0;
};

} // namespace Lumerant
