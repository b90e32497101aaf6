// Linked into the programs that parse XML under LeakSanitizer. Xerces-C 3.2 loses a few blocks
// while it reads a document's prologue, whether we drive it or it runs alone: one small
// declaration per external DTD it reads (from the entities folder, or refused and read as
// empty), and the content model around a '%' inside an element declaration of the internal
// subset. Its library is built without frame pointers, so the stack that LeakSanitizer records at
// an allocation with its fast unwinder (its default, as CI and libFuzzer run it) ends at the
// library's first frame: the suppression names the function through which our memory manager
// serves every allocation of the prologue (VXMLSecurity.cpp); the library's own frames match
// only when the full unwinder runs (fast_unwind_on_malloc=0).
// Those lost blocks make libFuzzer run a full leak check after such an input, which then also
// lists the kernel's process-lifetime memory manager (made before main, never freed by design).

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:XercesPrologueAllocation\n"
           "leak:xercesc_3_2::IGXMLScanner::scanDocTypeDecl\n"
           "leak:xercesc_3_2::XMLScanner::scanProlog\n"
           "leak:MemMgrLifetime\n";
}
