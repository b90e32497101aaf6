/*
 * Runs one XML parse on top of the library's SAX parser and turns its events into calls on a stack
 * of IXMLHandler objects. _Parse builds a VXMLSecurity from the input size and the flags, makes
 * the input source, then a SAX_Handlers object that is both the parser and the receiver of its
 * events. Each element start asks the top handler for a child handler, which stays pushed until
 * the element ends; text, attributes and processing instructions go to the handler on top.
 * External entities resolve only through the handler's and the parser's folders and are checked on
 * disk to lie inside them. Errors reach the caller as pushed VErrorBase objects and a false
 * result, never as exceptions.
 */
#include "toolbox/intl/VXMLParser.h"

#include "toolbox/files/VFile.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/intl/IXMLHandler.h"
#include "toolbox/intl/VXMLSecurity.h"
#include "toolbox/kernel/errors/VErrorBase.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace zorn
{

namespace xml = XERCES_CPP_NAMESPACE;

// The two limits must stay equal; the build fails if either one is changed without the other.
static_assert(VXMLParser::kEntityExpansionLimit == VXMLSecurity::kEntityExpansionLimit);

// -----------------------------------------------------------------------------------------------
// Library initialisation
// -----------------------------------------------------------------------------------------------

namespace
{

// Guards both counters; every function that reads or changes them takes this lock.
std::mutex sInitLock;
// The number of Init calls not yet matched by DeInit.
int32_t sInitCount = 0;
// The number of times the library's Initialize succeeded; it only grows.
int32_t sLibraryInitializations = 0;

} // namespace

bool VXMLParser::Init()
{
    std::lock_guard<std::mutex> lock(sInitLock);
    // Only the first user initialises the library. The count rises even when Initialize throws, so
    // the matching DeInit still balances it, and Init reports success in every case.
    if (sInitCount++ == 0)
    {
        try
        {
            xml::XMLPlatformUtils::Initialize();
            ++sLibraryInitializations;
        }
        catch (...)
        {
            // The library keeps its own state; the next parse reports what fails.
        }
    }
    return true;
}

void VXMLParser::DeInit()
{
    std::lock_guard<std::mutex> lock(sInitLock);
    // A DeInit with no open Init does nothing, since the count never goes below zero; the last
    // matching one terminates the library.
    if (sInitCount > 0 && --sInitCount == 0)
    {
        xml::XMLPlatformUtils::Terminate();
    }
}

int32_t VXMLParser::GetInitCount()
{
    std::lock_guard<std::mutex> lock(sInitLock);
    return sInitCount;
}

int32_t VXMLParser::GetLibraryInitializations()
{
    std::lock_guard<std::mutex> lock(sInitLock);
    return sLibraryInitializations;
}

// -----------------------------------------------------------------------------------------------
// Entities
// -----------------------------------------------------------------------------------------------

namespace
{

VString _ToVString(const XMLCh* inText)
{
    // A null library string becomes an empty string.
    if (inText == nullptr)
    {
        return VString();
    }
    return VString(reinterpret_cast<const UniChar*>(inText));
}

VString _ToVString(const XMLCh* inText, XMLSize_t inLength)
{
    // Uses the given length rather than looking for a terminator.
    return VString(reinterpret_cast<const UniChar*>(inText), static_cast<int32_t>(inLength));
}

// The file lies inside the folder, both by its path text and on disk (a link inside the folder
// that points outside it does not count).
bool _IsInsideFolder(const VFile* inFile, const VFolder* inFolder)
{
    // The cheap path-text test comes first; the on-disk check below runs only for paths that
    // already look inside the folder.
    if (inFile == nullptr || inFolder == nullptr || !inFile->GetPathRef().IsChildOf(inFolder->GetPathRef()))
    {
        return false;
    }
    VString filePath;
    VString folderPath;
    inFile->GetPlatformPath(filePath, FPS_POSIX);
    inFolder->GetPlatformPath(folderPath, FPS_POSIX);
    std::string fileUTF8 = to_string(filePath);
    std::string folderUTF8 = to_string(folderPath);
    std::error_code error;
    // canonical resolves links and fails for a path that does not exist; such a path is refused.
    std::filesystem::path realFile = std::filesystem::canonical(fileUTF8, error);
    if (error)
    {
        return false;
    }
    std::filesystem::path realFolder = std::filesystem::canonical(folderUTF8, error);
    if (error)
    {
        return false;
    }
    // A component-wise prefix test. Folder /a/b and file /a/b/c.dtd leave folderEnd at the end and
    // fileAt at c.dtd, which gives true. File /a/bc.dtd differs at the second component, and the
    // folder itself leaves fileAt at the end; both give false.
    auto [folderEnd, fileAt] =
        std::mismatch(realFolder.begin(), realFolder.end(), realFile.begin(), realFile.end());
    return folderEnd == realFolder.end() && fileAt != realFile.end();
}

} // namespace

void VXMLParser::SetEntitiesLocalFolder(const VString& inBaseURL, VFolder* inFolder)
{
    fEntitiesFolder.Set(inFolder);
    fEntitiesBaseURL = inBaseURL;
}

VFile* VXMLParser::ResolveEntity(const VString& inSystemID)
{
    return ResolveEntityFromFolder(fEntitiesBaseURL, fEntitiesFolder.Get(), inSystemID);
}

VFile* VXMLParser::ResolveEntityFromFolder(const VString& inBaseURL, VFolder* inFolder,
                                           const VString& inSystemID)
{
    // A null folder resolves nothing, and so does a system ID that does not start with the base
    // URL.
    if (inFolder == nullptr || !inSystemID.BeginsWith(inBaseURL, false))
    {
        return nullptr;
    }
    VString relative(inSystemID);
    if (!inBaseURL.IsEmpty())
    {
        // Find is 1-based, so a positive result means a match, and that first occurrence is
        // removed. With base "dtd/" and system ID "dtd/sub/a.dtd" the rest is "sub/a.dtd", which
        // becomes "sub:a.dtd" below.
        int32_t at = relative.Find(inBaseURL, 1, false);
        if (at > 0)
        {
            relative.Remove(at, inBaseURL.GetLength());
        }
    }
    relative.Exchange(u'/', u':');
    // "a//b" becomes "a::b", which climbs back up: only what stays inside the folder counts.
    VFilePath path(inFolder->GetPathRef(), relative, FPS_NATIVE, true);
    // Refused unless the result names a file below the folder; this test works on the path text
    // only.
    if (!path.IsValid() || !path.IsFile() || !path.IsChildOf(inFolder->GetPathRef()))
    {
        return nullptr;
    }
    auto* file = new VFile(path);
    // The file must also exist and still lie inside the folder once links are resolved; the caller
    // owns the returned reference.
    if (!file->Exists() || !_IsInsideFolder(file, inFolder))
    {
        file->Release();
        return nullptr;
    }
    return file;
}

// -----------------------------------------------------------------------------------------------
// The SAX handlers of one parse
// -----------------------------------------------------------------------------------------------

namespace
{

// The parser of one parse and the receiver of its events: the library's SAX parser, whose
// document and document-type callbacks are overridden here so that each event goes straight to
// the handler stack (and the security checks), plus the entity resolver and error handler.
class SAX_Handlers : public xml::SAXParser, public xml::EntityResolver, public xml::ErrorHandler
{
public:
    // The root handler is retained for the stack, and the destructor releases it with anything
    // else left there. fPassUnspecified is read from the owner here, so the owner's flag must be
    // set before construction.
    SAX_Handlers(VXMLParser* inOwner, IXMLHandler* inRoot, VXMLSecurity& inSecurity)
        : xml::SAXParser(nullptr, VXMLSecurity::GetMemoryManager()), fOwner(inOwner), fSecurity(inSecurity),
          fPassUnspecified(inOwner != nullptr && inOwner->IsPassUnspecifiedAttributes())
    {
        inRoot->Retain();
        fStack.push_back(inRoot);
        setEntityResolver(this);
        setErrorHandler(this);
        // Every event comes straight here, the document type's declarations included.
        _Scanner().setDocHandler(this);
        _Scanner().setDocTypeHandler(this);
        // The security checks are attached to the scanner before any parse begins.
        fSecurity.Install(_Scanner());
    }
    SAX_Handlers(const SAX_Handlers&) = delete;
    SAX_Handlers& operator=(const SAX_Handlers&) = delete;
    ~SAX_Handlers() override
    {
        // Releases the entries that a parse left on the stack when it stopped early; null entries
        // stand for skipped elements.
        for (IXMLHandler* handler : fStack)
        {
            if (handler != nullptr)
            {
                handler->Release();
            }
        }
    }

    // Counts the external entities that resolveEntity refused; any single one makes _Parse report
    // failure.
    int32_t GetRefusedCount() const { return fRefusedCount; }

    // The parser's own overloads of the names that the resolver and error handler share.
    using xml::SAXParser::error;
    using xml::SAXParser::resolveEntity;

    // Document events.
    void startDocument() override
    {
        // The library's own handling runs first, then the security state is started for the new
        // document.
        xml::SAXParser::startDocument();
        fSecurity.StartDocument();
    }
    void startElement(const xml::XMLElementDecl& inDecl, const unsigned int /*inURIId*/,
                      const XMLCh* const /*inPrefix*/, const xml::RefVectorOf<xml::XMLAttr>& inAttributes,
                      const XMLSize_t inAttributeCount, const bool inIsEmpty,
                      const bool /*inIsRoot*/) override
    {
        // Every element goes to the security checks, but only a non-empty one is counted as open,
        // since an empty element gets no endElement event.
        fSecurity.StartRoot();
        if (!inIsEmpty)
        {
            fSecurity.StartElement(getScanner());
        }
        IXMLHandler* top = fStack.back();
        // Inside a skipped element, or when the handler declines the child, a non-empty element
        // pushes a null entry. The matching endElement pops it, and the whole subtree is ignored,
        // its attributes included.
        if (top == nullptr)
        {
            if (!inIsEmpty)
            {
                fStack.push_back(nullptr);
            }
            return;
        }
        VString name = _ToVString(inDecl.getFullName());
        IXMLHandler* child = top->StartElement(name);
        if (child == nullptr)
        {
            if (!inIsEmpty)
            {
                fStack.push_back(nullptr);
            }
            return;
        }
        if (!inIsEmpty)
        {
            // The stack takes its own reference; the reference returned by StartElement is
            // released at the end of this method.
            child->Retain();
            fStack.push_back(child);
        }
        for (XMLSize_t i = 0; i < inAttributeCount; ++i)
        {
            const xml::XMLAttr* attribute = inAttributes.elementAt(i);
            // Attributes filled in from DTD defaults are passed on only with
            // XML_PassUnspecifiedAttributes.
            if (attribute->getSpecified() || fPassUnspecified)
            {
                child->SetAttribute(_ToVString(attribute->getQName()), _ToVString(attribute->getValue()));
            }
        }
        // An empty element is ended here, after its attributes, because no endElement follows it.
        if (inIsEmpty)
        {
            child->EndElement(name);
        }
        child->Release();
    }

    void endElement(const xml::XMLElementDecl& inDecl, const unsigned int /*inURIId*/,
                    const bool /*inIsRoot*/, const XMLCh* const /*inPrefix*/) override
    {
        // Security is told of every end, even one that finds only the root handler on the stack.
        fSecurity.EndElement();
        // The root handler stays below every element's entry.
        if (fStack.size() <= 1)
        {
            return;
        }
        // Pops the entry that startElement pushed; a null entry needs neither an EndElement call
        // nor a release.
        IXMLHandler* top = fStack.back();
        if (top != nullptr)
        {
            top->EndElement(_ToVString(inDecl.getFullName()));
            top->Release();
        }
        fStack.pop_back();
    }

    void docCharacters(const XMLCh* const inChars, const XMLSize_t inLength, const bool /*inCData*/) override
    {
        // Character data goes to the innermost open handler, in the chunks the library delivers;
        // inside a skipped element it is dropped.
        IXMLHandler* top = fStack.back();
        if (top != nullptr)
        {
            top->SetText(_ToVString(inChars, inLength));
        }
    }

    void docPI(const XMLCh* const inTarget, const XMLCh* const inData) override
    {
        IXMLHandler* top = fStack.back();
        // A processing instruction with a missing target or missing data is dropped.
        if (top != nullptr && inTarget != nullptr && inData != nullptr)
        {
            top->processingInstruction(_ToVString(inTarget), _ToVString(inData));
        }
    }

    // Whitespace that the library classes as ignorable never reaches a handler.
    void ignorableWhitespace(const XMLCh* const /*inChars*/, const XMLSize_t /*inLength*/,
                             const bool /*inCData*/) override
    {
    }

    // Document type: the security checks, then the library's own handling.
    void doctypeDecl(const xml::DTDElementDecl& inElement, const XMLCh* const inPublicID,
                     const XMLCh* const inSystemID, const bool inHasIntSubset,
                     const bool inHasExtSubset) override
    {
        // Each document-type event runs its security check before the library's own handling, so
        // the check sees the declaration first.
        fSecurity.DoctypeDecl(_Scanner(), inHasIntSubset, inHasExtSubset);
        xml::SAXParser::doctypeDecl(inElement, inPublicID, inSystemID, inHasIntSubset, inHasExtSubset);
    }
    void startIntSubset() override
    {
        fSecurity.StartIntSubset(getScanner());
        xml::SAXParser::startIntSubset();
    }
    void endIntSubset() override
    {
        fSecurity.EndIntSubset(_Scanner());
        xml::SAXParser::endIntSubset();
    }
    void startExtSubset() override
    {
        fSecurity.StartExtSubset();
        xml::SAXParser::startExtSubset();
    }
    void endExtSubset() override
    {
        fSecurity.EndExtSubset(_Scanner());
        xml::SAXParser::endExtSubset();
    }
    void entityDecl(const xml::DTDEntityDecl& inDecl, const bool inIsParameter,
                    const bool inIsIgnored) override
    {
        // Entity declarations and attribute defaults are checked as they are declared, before the
        // library records them.
        fSecurity.EntityDecl(getScanner(), inDecl, inIsParameter);
        xml::SAXParser::entityDecl(inDecl, inIsParameter, inIsIgnored);
    }
    void attDef(const xml::DTDElementDecl& inElement, const xml::DTDAttDef& inAttribute,
                const bool inIgnoring) override
    {
        fSecurity.AttributeDefault(getScanner(), inAttribute.getValue());
        xml::SAXParser::attDef(inElement, inAttribute, inIgnoring);
    }

    // The resolver chain is the only way to an external entity: the top handler, then the
    // parser's folder, each accepted only inside the folder that answered. Anything else is
    // refused and reads as empty, so the library never opens a file or a connection itself.
    xml::InputSource* resolveEntity(const XMLCh* const /*inPublicID*/, const XMLCh* const inSystemID) override
    {
        // The top handler is asked first, then the owning parser. A file from either source is
        // accepted only inside the folder that the same source reports.
        VString systemID = _ToVString(inSystemID);
        VFile* file = nullptr;
        IXMLHandler* top = fStack.back();
        if (top != nullptr)
        {
            file = _Accept(top->ResolveEntity(systemID), top->GetEntitiesFolder());
        }
        if (file == nullptr && fOwner != nullptr)
        {
            file = _Accept(fOwner->ResolveEntity(systemID), fOwner->GetEntitiesFolder());
        }
        if (file != nullptr)
        {
            VString path;
            file->GetPlatformPath(path, FPS_POSIX);
            file->Release();
            // The library reads the resolved file from its path, so the VFile reference is no
            // longer needed.
            return new xml::LocalFileInputSource(reinterpret_cast<const XMLCh*>(path.GetCPointer()));
        }
        // A refusal is counted and pushed as a VE_XML_ERROR with line and column 0. It is then
        // answered with an empty source, so the library reads nothing rather than resolving the
        // entity itself.
        ++fRefusedCount;
        auto* error = new VErrorBase(VE_XML_ERROR);
        error->SetString(VString("message"), VString("external entity refused: ") + systemID);
        error->SetString(VString("systemID"), systemID);
        error->SetString(VString("publicID"), VString());
        error->SetLong8(VString("line"), 0);
        error->SetLong8(VString("column"), 0);
        _PushRetainedError(error);
        // Static storage: the source neither owns nor copies the buffer, so the buffer must
        // outlive the parse.
        static const XMLByte kEmpty[1] = {0};
        return new xml::MemBufInputSource(kEmpty, 0, inSystemID != nullptr ? inSystemID : u"", false);
    }

    // Warnings are dropped. An error or a fatal error pushes one error each, carrying the
    // library's message, IDs and position.
    void warning(const xml::SAXParseException& /*inException*/) override {}
    void error(const xml::SAXParseException& inException) override { _Report(VE_XML_ERROR, inException); }
    void fatalError(const xml::SAXParseException& inException) override
    {
        _Report(VE_XML_FATAL_ERROR, inException);
    }
    void resetErrors() override {}

private:
    // The scanner, to change its limits and validation as the document type is read.
    xml::XMLScanner& _Scanner() { return const_cast<xml::XMLScanner&>(getScanner()); }

    static VFile* _Accept(VFile* inFile, VFolder* inFolder)
    {
        // A file outside the folder is released and refused; a null file passes through as null.
        if (inFile != nullptr && !_IsInsideFolder(inFile, inFolder))
        {
            inFile->Release();
            return nullptr;
        }
        return inFile;
    }

    static void _Report(VError inCode, const xml::SAXParseException& inException)
    {
        auto* error = new VErrorBase(inCode);
        error->SetString(VString("message"), _ToVString(inException.getMessage()));
        error->SetString(VString("systemID"), _ToVString(inException.getSystemId()));
        error->SetString(VString("publicID"), _ToVString(inException.getPublicId()));
        error->SetLong8(VString("line"), static_cast<int64_t>(inException.getLineNumber()));
        error->SetLong8(VString("column"), static_cast<int64_t>(inException.getColumnNumber()));
        _PushRetainedError(error);
    }

    VXMLParser* fOwner;
    VXMLSecurity& fSecurity;
    bool fPassUnspecified;
    // Never empty: the root handler stays at the bottom.
    std::vector<IXMLHandler*> fStack;
    int32_t fRefusedCount = 0;
};

// An error that escaped the library as an exception, reported like a fatal parse error.
void _ReportException(const VString& inMessage)
{
    // Pushed with only a message, because an exception carries no position.
    auto* error = new VErrorBase(VE_XML_FATAL_ERROR);
    error->SetString(VString("message"), inMessage);
    _PushRetainedError(error);
}

} // namespace

// -----------------------------------------------------------------------------------------------
// Parsing
// -----------------------------------------------------------------------------------------------

class VXMLParser::_SourceMaker
{
public:
    // Pairs the input size, known before parsing, with a factory for the input source, so _Parse
    // can size its security checks before the source exists.
    _SourceMaker(size_t inSize, std::function<xml::InputSource*()> inMake)
        : fSize(inSize), fMake(std::move(inMake))
    {
    }
    size_t GetSize() const { return fSize; }
    xml::InputSource* Make() const { return fMake(); }

private:
    size_t fSize;
    std::function<xml::InputSource*()> fMake;
};

bool VXMLParser::_Parse(const _SourceMaker& inSource, IXMLHandler* inHandler, uint32_t inFlags)
{
    // A null handler fails without pushing any error.
    if (inHandler == nullptr)
    {
        return false;
    }
    StXMLParserInit use;
    bool ok = false;
    // Stored on the parser before SAX_Handlers is built, because its constructor reads the flag
    // through IsPassUnspecifiedAttributes.
    fPassUnspecifiedAttributes = (inFlags & XML_PassUnspecifiedAttributes) != 0;
    // The security checks receive the input size and two flags: whether internal subsets are
    // refused and whether external DTDs are loaded.
    VXMLSecurity security(inSource.GetSize(), (inFlags & XML_RefuseInternalSubset) != 0,
                          (inFlags & XML_LoadExternalDTD) != 0);
    try
    {
        // Declared before the parser, so it is destroyed after the parser.
        std::unique_ptr<xml::InputSource> source(inSource.Make());
        SAX_Handlers parser(this, inHandler, security);
        // Keeps the library from resolving entities itself when the resolver gives no answer;
        // resolveEntity always answers with some source anyway.
        parser.setDisableDefaultEntityResolution(true);

        // XML_ValidationAlways wins when both validation flags are set; with neither set, the
        // scheme is Val_Auto.
        if ((inFlags & XML_ValidationAlways) != 0)
        {
            parser.setValidationScheme(xml::SAXParser::Val_Always);
        }
        else if ((inFlags & XML_ValidationNever) != 0)
        {
            parser.setValidationScheme(xml::SAXParser::Val_Never);
        }
        else
        {
            parser.setValidationScheme(xml::SAXParser::Val_Auto);
        }
        bool namespaces = (inFlags & XML_DoNamespaces) != 0;
        parser.setDoSchema(false);
        // Schemas are used only when asked for and validation is not off, and they force namespace
        // processing. For example, XML_DoSchema with XML_ValidationNever gives no schema, and
        // namespaces only if XML_DoNamespaces is also set.
        if ((inFlags & XML_DoSchema) != 0 && (inFlags & XML_ValidationNever) == 0)
        {
            parser.setDoSchema(true);
            if (!fExternalSchemaLocation.IsEmpty())
            {
                parser.setExternalSchemaLocation(
                    reinterpret_cast<const XMLCh*>(fExternalSchemaLocation.GetCPointer()));
            }
            if (!fExternalNoNamespaceSchemaLocation.IsEmpty())
            {
                parser.setExternalNoNamespaceSchemaLocation(
                    reinterpret_cast<const XMLCh*>(fExternalNoNamespaceSchemaLocation.GetCPointer()));
            }
            namespaces = true;
        }
        parser.setDoNamespaces(namespaces);
        parser.setLoadExternalDTD((inFlags & XML_LoadExternalDTD) != 0);

        // A security refusal stops the parse and is reported as an error, after which the function
        // continues to its result.
        bool refused = false;
        try
        {
            parser.parse(*source);
        }
        catch (const VXMLSecurity::Refusal& refusal)
        {
            VXMLSecurity::ReportRefusal(refusal);
            refused = true;
        }
        // Success needs three things: no security refusal, no error reported by the library and no
        // refused external entity.
        ok = !refused && parser.getErrorCount() == 0 && parser.GetRefusedCount() == 0;
    }
    catch (const xml::OutOfMemoryException&)
    {
        // Allocations go through the security's memory manager, so running out of memory may be
        // its own limit; when it refused, its message is the one reported.
        _ReportException(security.WasAllocationRefused() ? security.GetAllocationRefusalMessage()
                                                         : VString("out of memory"));
    }
    catch (const xml::XMLException& exception)
    {
        _ReportException(_ToVString(exception.getMessage()));
    }
    catch (const xml::SAXParseException& exception)
    {
        _ReportException(_ToVString(exception.getMessage()));
    }
    catch (...)
    {
        _ReportException(VString("unexpected failure of the XML parser"));
    }
    // Every exception ends here as a pushed error and a false result; none reaches the caller.
    return ok;
}

bool VXMLParser::Parse(IFile* inFile, IXMLHandler* inHandler, uint32_t inFlags)
{
    // A null file fails with no error pushed.
    if (inFile == nullptr)
    {
        return false;
    }
    VString path;
    inFile->GetPlatformPath(path, FPS_POSIX);
    // The library reads a VFile straight from its path; the size comes from disk and is 0 when it
    // cannot be read.
    if (dynamic_cast<VFile*>(inFile) != nullptr)
    {
        std::error_code sizeError;
        auto fileSize = std::filesystem::file_size(to_string(path), sizeError);
        return _Parse(_SourceMaker(sizeError ? 0 : static_cast<size_t>(fileSize),
                                   [&path]() {
                                       return new xml::LocalFileInputSource(
                                           reinterpret_cast<const XMLCh*>(path.GetCPointer()));
                                   }),
                      inHandler, inFlags);
    }
    // Any other file is first loaded into memory. The buffer and path are captured by reference,
    // which holds because the parse finishes before this call returns. The path still serves as
    // the source's system ID.
    VFileContentBuffer content;
    if (inFile->GetContent(content) != VE_OK)
    {
        return false;
    }
    return _Parse(_SourceMaker(content.GetDataSize(),
                               [&content, &path]()
                               {
                                   return new xml::MemBufInputSource(
                                       static_cast<const XMLByte*>(content.GetDataPtr()),
                                       content.GetDataSize(),
                                       reinterpret_cast<const XMLCh*>(path.GetCPointer()), false);
                               }),
                  inHandler, inFlags);
}

bool VXMLParser::Parse(const void* inData, size_t inSize, IXMLHandler* inHandler, uint32_t inFlags)
{
    static const XMLByte kEmpty[1] = {0};
    // A null pointer parses an empty buffer of size 0, whatever inSize says.
    const auto* bytes = inData != nullptr ? static_cast<const XMLByte*>(inData) : kEmpty;
    size_t size = inData != nullptr ? inSize : 0;
    // The bytes are not copied, so inData must stay valid for the whole call.
    return _Parse(_SourceMaker(size, [bytes, size]()
                               { return new xml::MemBufInputSource(bytes, size, "frommem", false); }),
                  inHandler, inFlags);
}

bool VXMLParser::Parse(const VString& inText, IXMLHandler* inHandler, uint32_t inFlags)
{
    static const XMLByte kEmpty[2] = {0, 0};
    const auto* bytes =
        inText.GetCPointer() != nullptr ? reinterpret_cast<const XMLByte*>(inText.GetCPointer()) : kEmpty;
    // The length counts UTF-16 code units at two bytes each, so "<a/>" gives 8 bytes.
    size_t size = static_cast<size_t>(inText.GetLength()) * 2;
    return _Parse(_SourceMaker(size,
                               [bytes, size]()
                               {
                                   auto* source = new xml::MemBufInputSource(bytes, size, "frommem", false);
                                   // The encoding is set on the source rather than detected from
                                   // the bytes.
                                   source->setEncoding(xml::XMLUni::fgUTF16LEncodingString);
                                   return source;
                               }),
                  inHandler, inFlags);
}

} // namespace zorn
