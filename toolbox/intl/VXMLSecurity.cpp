/*
 * Enforces the limits of one XML parse. A thread-local pointer names the VXMLSecurity of the
 * innermost parse on the thread, and the shared memory manager asks it whether each allocation
 * size is accepted and whether the parse is still in its prologue. Construction makes an object
 * current and destruction restores the outer one, so objects must end in reverse order on their
 * thread. The document-type callbacks collect the longest internal entity and the
 * default-attribute characters, and each subset's end turns them into the library's expansion
 * count. A breach throws Refusal with the locator's position, which ReportRefusal pushes as an
 * error.
 */
#include "toolbox/intl/VXMLSecurity.h"

#include "toolbox/kernel/errors/VErrorBase.h"

#include <xercesc/framework/XMLAttDef.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <algorithm>
#include <new>

namespace zorn
{

namespace xml = XERCES_CPP_NAMESPACE;

namespace
{

// A null text becomes an empty VString; otherwise the library's 16-bit units are read directly as
// UniChar.
VString _ToVString(const XMLCh* inText)
{
    return inText == nullptr ? VString() : VString(reinterpret_cast<const UniChar*>(inText));
}

// Null outside any parse, and then the memory manager checks no size.
thread_local VXMLSecurity* sCurrent = nullptr;

// The blocks that the library allocates while a parse reads its prologue come from this function
// of their own, so that the leak checker's suppressions (XercesLeakSuppressions.cpp, beside the
// tests) can name it: the library loses a few such blocks by its own faults, and it is built
// without frame pointers, so the stack recorded at an allocation (LeakSanitizer's fast unwinder,
// as CI and libFuzzer run it) ends at the library's first frame, above which only our own frames
// can be named. Kept out of line, and the call not made a jump, so that the frame is there.
[[gnu::noinline]] void* XercesPrologueAllocation(size_t inSize)
{
    void* block = ::operator new(inSize);
    // Taking block as a register input after the call returns keeps the call from being the
    // function's last act, so it cannot become a jump.
    asm volatile("" : : "r"(block) : "memory");
    return block;
}

class LimitedMemoryManager : public xml::MemoryManager
{
public:
    xml::MemoryManager* getExceptionMemoryManager() override
    {
        // Exceptions are allocated from the library's default manager, so that memory never passes
        // the size check below.
        return xml::XMLPlatformUtils::fgMemoryManager;
    }
    void* allocate(XMLSize_t inSize) override
    {
        // AcceptAllocation also sets the refused flag, which lets the driver replace the library's
        // generic out-of-memory report with GetAllocationRefusalMessage.
        if (sCurrent != nullptr && !sCurrent->AcceptAllocation(inSize))
        {
            throw xml::OutOfMemoryException();
        }
        try
        {
            return sCurrent != nullptr && sCurrent->IsInPrologue() ? XercesPrologueAllocation(inSize)
                                                                   : ::operator new(inSize);
        }
        catch (const std::bad_alloc&)
        {
            // A failing heap allocation is reported in the library's own exception type, like a
            // refused size.
            throw xml::OutOfMemoryException();
        }
    }
    // Both allocation paths use ::operator new, so one delete serves both.
    void deallocate(void* inBlock) override { ::operator delete(inBlock); }
};

} // namespace

xml::MemoryManager* VXMLSecurity::GetMemoryManager()
{
    // Never destroyed: documents made through it may be released at any time.
    static auto* sManager = new LimitedMemoryManager;
    return sManager;
}

// fCharacterLimit is declared before fAllocationLimit, so it is set first and can be used here.
// For a 10,000-byte input: character limit clamp(100,000, 262,144, 4,194,304) = 262,144;
// allocation limit max((40,000 + 262,144) × 2, 1,048,576) = 1,048,576 bytes.
VXMLSecurity::VXMLSecurity(size_t inInputSize, bool inRefuseInternalSubset, bool inLoadExternalDTD)
    : fCharacterLimit(CharacterLimitFor(inInputSize)),
      fAllocationLimit(std::max((inInputSize * 4 + fCharacterLimit) * sizeof(XMLCh), kMinAllocationLimit)),
      fRefuseInternalSubset(inRefuseInternalSubset), fLoadExternalDTD(inLoadExternalDTD), fOuter(sCurrent)
{
    fSecurityManager.setEntityExpansionLimit(kEntityExpansionLimit);
    // The previous current object stays in fOuter, so a parse nested on the same thread gets its
    // own limits and the destructor restores the outer ones.
    sCurrent = this;
}

size_t VXMLSecurity::CharacterLimitFor(size_t inInputSize)
{
    // A 1 MiB input gives 10 MiB, clamped to 4 MiB; a 1 KiB input gives 10 KiB, raised to 256 KiB.
    return std::clamp(inInputSize * 10, kMinEntityCharacters, kMaxEntityCharacters);
}

VXMLSecurity::~VXMLSecurity()
{
    sCurrent = fOuter;
}

VString VXMLSecurity::GetAllocationRefusalMessage() const
{
    VString message("the document needs a buffer larger than ");
    message.AppendLong8(static_cast<int64_t>(fAllocationLimit));
    message.AppendString(VString(" bytes (entity expansion or text too large for its input)"));
    return message;
}

void VXMLSecurity::Install(xml::XMLScanner& ioScanner)
{
    // Until a subset ends, the scanner runs with kEntityExpansionLimit.
    ioScanner.setSecurityManager(&fSecurityManager);
}

void VXMLSecurity::Refuse(const xml::XMLScanner& inScanner, const VString& inMessage)
{
    // Without a locator, line and column stay 0 and the system ID empty.
    Refusal refusal;
    refusal.fMessage = inMessage;
    if (const xml::Locator* locator = inScanner.getLocator())
    {
        refusal.fLine = static_cast<uint64_t>(locator->getLineNumber());
        refusal.fColumn = static_cast<uint64_t>(locator->getColumnNumber());
        refusal.fSystemID = _ToVString(locator->getSystemId());
    }
    throw refusal;
}

void VXMLSecurity::ReportRefusal(const Refusal& inRefusal)
{
    auto* error = new VErrorBase(MakeVError(kCOMPONENT_XML, 3));
    error->SetString(VString("message"), inRefusal.fMessage);
    error->SetString(VString("systemID"), inRefusal.fSystemID);
    error->SetString(VString("publicID"), VString());
    error->SetLong8(VString("line"), static_cast<int64_t>(inRefusal.fLine));
    error->SetLong8(VString("column"), static_cast<int64_t>(inRefusal.fColumn));
    _PushRetainedError(error);
}

void VXMLSecurity::_RefuseDepth(const xml::XMLScanner& inScanner) const
{
    VString message("elements nest deeper than ");
    message.AppendLong(static_cast<int32_t>(kMaxDepth));
    message.AppendString(VString(" levels"));
    Refuse(inScanner, message);
}

void VXMLSecurity::DoctypeDecl(xml::XMLScanner& ioScanner, bool inHasIntSubset, bool inHasExtSubset)
{
    if (inHasIntSubset && fRefuseInternalSubset)
    {
        Refuse(ioScanner, VString("a document type with an internal subset is not accepted here"));
    }
    // Validation "auto" against a grammar whose external part is never read would report every
    // element as undeclared: such a document is read without validation.
    if (inHasExtSubset && !fLoadExternalDTD && ioScanner.getValidationScheme() == xml::XMLScanner::Val_Auto)
    {
        ioScanner.setValidationScheme(xml::XMLScanner::Val_Never);
    }
}

void VXMLSecurity::StartIntSubset(const xml::XMLScanner& inScanner)
{
    if (fRefuseInternalSubset)
    {
        Refuse(inScanner, VString("a document type with an internal subset is not accepted here"));
    }
}

void VXMLSecurity::EndIntSubset(xml::XMLScanner& ioScanner)
{
    // Recomputed here so that the internal subset's entities and defaults count before the body is
    // read.
    _ApplyCharacterBudget(ioScanner);
}

void VXMLSecurity::EndExtSubset(xml::XMLScanner& ioScanner)
{
    // Any parameter entity declared after this point is treated as belonging to the internal
    // subset again.
    fInExternalSubset = false;
    _ApplyCharacterBudget(ioScanner);
}

void VXMLSecurity::EntityDecl(const xml::XMLScanner& inScanner, const xml::DTDEntityDecl& inDecl,
                              bool inIsParameter)
{
    // fInExternalSubset is set only between StartExtSubset and EndExtSubset.
    if (inIsParameter && !fInExternalSubset)
    {
        VString message("parameter entity \"");
        message.AppendString(_ToVString(inDecl.getName()));
        message.AppendString(VString("\" declared in the internal subset"));
        Refuse(inScanner, message);
    }
    // Only internal general entities carry a replacement length here; external ones do not raise
    // fLongestEntity.
    if (!inIsParameter && !inDecl.isExternal())
    {
        fLongestEntity = std::max(fLongestEntity, static_cast<size_t>(inDecl.getValueLen()));
    }
}

void VXMLSecurity::AttributeDefault(const xml::XMLScanner& inScanner, const XMLCh* inValue)
{
    if (inValue == nullptr)
    {
        return;
    }
    // The total over every default declared in the document type, never reset during the parse.
    fDefaultCharacters += xml::XMLString::stringLen(inValue);
    if (fDefaultCharacters > fCharacterLimit)
    {
        VString message("default attribute values exceed ");
        message.AppendLong8(static_cast<int64_t>(fCharacterLimit));
        message.AppendString(VString(" characters"));
        Refuse(inScanner, message);
    }
}

void VXMLSecurity::_RefuseAttributeCount(const xml::XMLScanner& inScanner)
{
    VString message("an element has more than ");
    message.AppendLong(static_cast<int32_t>(kMaxDOMAttributes));
    message.AppendString(VString(" attributes"));
    Refuse(inScanner, message);
}

void VXMLSecurity::DOMAttributeDeclared(const xml::XMLScanner& inScanner,
                                        const xml::XMLElementDecl& inElement)
{
    // operator[] starts an unseen element type at zero, so the 1,001st declaration for one type is
    // refused.
    if (++fDeclaredAttributes[&inElement] > kMaxDOMAttributes)
    {
        _RefuseAttributeCount(inScanner);
    }
}

void VXMLSecurity::DOMElementAttributes(const xml::XMLScanner& inScanner,
                                        const xml::RefVectorOf<xml::XMLAttr>& inAttributes, XMLSize_t inCount)
{
    // An element holding more than the maximum is refused before its values are summed.
    if (inCount > kMaxDOMAttributes)
    {
        _RefuseAttributeCount(inScanner);
    }
    for (XMLSize_t i = 0; i < inCount; ++i)
    {
        const xml::XMLAttr* attribute = inAttributes.elementAt(i);
        // Only values supplied by the document type count; specified ones come from the input
        // itself.
        if (!attribute->getSpecified() && attribute->getValue() != nullptr)
        {
            // Summed over every element of the document, so many empty elements with long defaults
            // reach the limit.
            fStoredDefaultCharacters += xml::XMLString::stringLen(attribute->getValue());
        }
    }
    if (fStoredDefaultCharacters > fCharacterLimit)
    {
        VString message("default attribute values on the document's elements exceed ");
        message.AppendLong8(static_cast<int64_t>(fCharacterLimit));
        message.AppendString(VString(" characters"));
        Refuse(inScanner, message);
    }
}

void VXMLSecurity::_ApplyCharacterBudget(xml::XMLScanner& ioScanner)
{
    size_t limit = kEntityExpansionLimit;
    if (fLongestEntity > 0)
    {
        size_t budget = fCharacterLimit > fDefaultCharacters ? fCharacterLimit - fDefaultCharacters : 0;
        // With a 262,144 limit, 2,144 default characters and a 1,000-character longest entity, the
        // budget is 260,000 and the count becomes min(10,000, 260) = 260; a budget smaller than
        // the entity still allows one expansion, and with no internal general entity the count
        // stays 10,000.
        limit = std::min(limit, std::max<size_t>(budget / fLongestEntity, 1));
    }
    fSecurityManager.setEntityExpansionLimit(static_cast<XMLSize_t>(limit));
    // The scanner copies the limit when the manager is installed (and restarts its count).
    ioScanner.setSecurityManager(&fSecurityManager);
}

} // namespace zorn
