#pragma once

namespace Lumerant {

/**
 * Base of objects that live until the application shuts down. Each one enters
 * a process-wide list when constructed; deleteAll deletes them, newest first.
 * Objects must be created with new.
 */
class DeletedAtShutdown
{
public:
    virtual ~DeletedAtShutdown();

    DeletedAtShutdown (const DeletedAtShutdown&) = delete;
    DeletedAtShutdown& operator= (const DeletedAtShutdown&) = delete;

    /** Deletes every registered object, newest first, including any that are
        registered while it runs (by a destructor, say), then frees the list.
        The application calls it once, at shutdown. */
    static void deleteAll();

    /** Whether the list currently exists (it is created on first use and
        freed by deleteAll). */
    static bool registryExists();

protected:
    DeletedAtShutdown();
};

} // namespace Lumerant
