#pragma once
// Threads and the runtime.
//
// What may run on several threads at once:
// - Work on different models: making and changing instances and values, reading exchange files into new models,
//   writing models as exchange text, rolling models into roll areas and restoring roll areas into models, writing
//   and reading binary model files, models of one schema included.
// - The session-wide operations that such work needs: opening the session and volatile repositories, creating,
//   finding and deleting models, adding schemas to the dictionary and finding them, looking up the entities and
//   defined types of a schema, and adding the combined entities of complex instances to a schema in the dictionary
//   (SdaiSchema::CombinedEntity), which two threads may ask for at once. Each takes the runtime lock below where it
//   touches shared state; name lookups of a schema take it only for names added to the schema after it joined the
//   dictionary, so the lookups of reading and restoring stay free of it.
//
// What stays with the program:
// - One model (with its instances, values and aggregates), roll area, file object, exchange reader or writer serves
//   one thread at a time: two threads never work on one model at once, not even one reading while another changes
//   it.
// - The lists that the runtime hands out by reference while other threads may change them: the session's
//   repositories (SdaiSession::Active_servers), a repository's models (SdaiVolatileModelRepo::Models) and a
//   dictionary schema's entities and defined types (SdaiSchema::Entities, DefinedTypes). Walk them while holding a
//   ZemSdaiRuntimeLock; the runtime and the binary form library do so where they walk them.
// - A schema is built on one thread and shared once it is in the dictionary. Changing a schema of the dictionary
//   otherwise than through CombinedEntity (with the builder) needs a ZemSdaiRuntimeLock held across the whole change
//   and no other thread using what is being made.
// - Closing the session, deleting a model or removing a schema while another thread still uses it is an error.
// - The raise log is kept per thread (look at it on the thread that made the call); the raise handler is one for
//   the process and is called on the raising thread.

// The runtime's lock over the state that the session shares: the session's repositories, each repository's models,
// the dictionary's schemas, and the names and entity lists that schemas gain once in the dictionary. Holding one
// makes a sequence of runtime calls atomic with respect to other threads (a lookup and the creation that follows a
// miss, say). It is recursive: the runtime's operations may be called while it is held.
class ZemSdaiRuntimeLock {
 public:
  ZemSdaiRuntimeLock();
  ~ZemSdaiRuntimeLock();
  ZemSdaiRuntimeLock(const ZemSdaiRuntimeLock&) = delete;
  ZemSdaiRuntimeLock& operator=(const ZemSdaiRuntimeLock&) = delete;
};
