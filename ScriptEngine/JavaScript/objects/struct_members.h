#pragma once
// The members of a struct, as every conversion and property path sees them: the struct's own
// chain of child properties, in declaration order. Members inherited from a super struct are not
// visited; deprecated members are. The chain's layout depends on the engine version: from 4.25
// properties are fields of their own chain, before that they are objects among the struct's
// children (whatever else is there, such as functions, is skipped).
class FName;
class FProperty;
class UStruct;

namespace JSScript {

// The struct's first member, or null.
const FProperty* first_struct_member(const UStruct* s);
// The member after this one, or null.
const FProperty* next_struct_member(const FProperty* member);
// The struct's own member of that name (compared as names), or null.
const FProperty* find_struct_member(const UStruct* s, const FName& name);

}  // namespace JSScript
