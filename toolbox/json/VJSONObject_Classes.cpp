// The script-class branches of VJSONObject: class identity, member functions and getters for
// names the object lacks, setters for writes, and calling a function object.
#include "toolbox/json/IJSONFunctionContext.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONClass.h"
#include "toolbox/json/VJSONObject.h"

namespace zorn
{

void VJSONObject::_SetClass(VJSONClass* inClass, uint32_t inLevel)
{
    if (inClass != nullptr)
    {
        inClass->UseClassObject();
    }
    VJSONClass* old = fClass;
    fClass = inClass;
    _SetConstructionLevel(inLevel);
    if (old != nullptr)
    {
        old->UnuseClassObject();
    }
}

bool VJSONObject::IsGenericObject() const
{
    return fClass == nullptr || fClass->GetDepth() == 0;
}

VJSONObject* VJSONObject::GetClassObject() const
{
    return fClass == nullptr ? nullptr : fClass->GetClassObject();
}

VJSONObject* VJSONObject::_GetPrototype() const
{
    return fClass == nullptr ? nullptr : fClass->GetPrototype();
}

bool VJSONObject::IsInstanceOf(const VJSONClass* inClass) const
{
    // Walks from the object's own class up the superclass chain, so any ancestor matches. A null
    // `inClass` never equals a link in the loop and gives false.
    for (const VJSONClass* current = fClass; current != nullptr; current = current->GetSuperclass())
    {
        if (current == inClass)
        {
            return true;
        }
    }
    return false;
}

bool VJSONObject::IsInstanceOf(const VJSONObject* inClassObject) const
{
    // Anything that is not a class object records `VE_JSON_NOT_A_CLASS_INSTANCE_OF` and answers
    // false.
    const VJSONClass* theClass = VJSONClass::CastClassObject(inClassObject);
    if (theClass == nullptr)
    {
        _ThrowError(VE_JSON_NOT_A_CLASS_INSTANCE_OF);
        return false;
    }
    return IsInstanceOf(theClass);
}

EJSONStatus VJSONObject::CallAsFunction(IJSONFunctionContext* ioContext) const
{
    // An object without a native implementation cannot be called, so the call reports not handled.
    IJSONObject* implementation = GetImplementation();
    return implementation != nullptr ? implementation->IJSON_CallAsFunction(this, ioContext)
                                     : eJSONStatusNotHandled;
}

EJSONStatus VJSONObject::CallAsFunction(VJSONObject* inThisObject, const VJSONArray* inArguments,
                                        std::vector<VJSONValue>* inArgumentValues, VJSONValue& outResult,
                                        void* inBaseContext, VDBLanguageContext* inLanguageContext) const
{
    IJSONObject* implementation = GetImplementation();
    if (implementation == nullptr)
    {
        return eJSONStatusNotHandled;
    }
    // The context lends its parameters from a list: an array's elements are copied into one.
    std::vector<VJSONValue> copied;
    // Explicit argument values win over the array. The array is copied only when no list is given,
    // and with neither the context gets no arguments.
    std::vector<VJSONValue>* arguments = inArgumentValues;
    if (arguments == nullptr && inArguments != nullptr)
    {
        inArguments->GetValues(copied);
        arguments = &copied;
    }
    VJSONFunctionContext context(inThisObject, nullptr, arguments, inBaseContext, inLanguageContext);
    EJSONStatus status = implementation->IJSON_CallAsFunction(this, &context);
    // The result is read whatever the status, so `outResult` holds whatever the implementation
    // left in the context.
    context.GetResult(outResult);
    return status;
}

bool VJSONObject::_GetClassProperty(const VString& inName, VJSONValue& outValue,
                                    VDBLanguageContext* inContext) const
{
    // `fClass` is dereferenced without a check, so this requires a class. Functions are looked up
    // before getters, so a function shadows a getter of the same name.
    if (VJSONObject* function = fClass->FindFunction(inName))
    {
        outValue.SetObject(function);
        return true;
    }
    VJSONObject* getter = fClass->FindGetter(inName);
    if (getter == nullptr)
    {
        return false;
    }
    // The getter sees this object as its this; the object is not changed by the call.
    VJSONFunctionContext context(const_cast<VJSONObject*>(this), nullptr, nullptr, nullptr, inContext);
    // A getter that does not end with `eJSONStatusDone` leaves `outValue` untouched, yet the name
    // still counts as found.
    if (getter->CallAsFunction(&context) == eJSONStatusDone)
    {
        context.GetResult(outValue);
    }
    return true;
}

bool VJSONObject::_CallClassSetter(const VString& inName, const VJSONValue& inValue, bool& outDone)
{
    // `HasSetters` spares the name lookup for classes that define no setters at all.
    if (fClass == nullptr || !fClass->HasSetters())
    {
        return false;
    }
    VJSONObject* setter = fClass->FindSetter(inName);
    if (setter == nullptr)
    {
        return false;
    }
    // The written value is the setter's only argument.
    std::vector<VJSONValue> arguments{inValue};
    VJSONFunctionContext context(this, nullptr, &arguments, nullptr, nullptr);
    EJSONStatus status = setter->CallAsFunction(&context);
    // A setter that did not handle the write leaves it to the own properties.
    if (status == eJSONStatusNotHandled)
    {
        return false;
    }
    // True means the setter took the write. `outDone` is true only for `eJSONStatusDone`, so
    // another handled status reports the write as taken but not done.
    outDone = status == eJSONStatusDone;
    return true;
}

} // namespace zorn
