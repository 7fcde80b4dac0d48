#pragma once
// The values that travel through a dispatch call: numbers of the widths the
// interfaces declare and texts held as UTF-16, as script hosts pass them.

#include <cstdint>
#include <optional>
#include <string>

// Type numbers as the automation type system counts them.
enum VarType : int {
    VtEmpty = 0,
    VtI2 = 2,    // 16-bit signed
    VtI4 = 3,    // 32-bit signed
    VtBstr = 8,  // text
    VtBool = 11, // -1 true, 0 false
    VtInt = 22,  // 32-bit signed int
};

struct CVariant {
    VarType type = VtEmpty;
    std::int64_t number = 0;
    std::u16string text;

    static CVariant I2(std::int16_t value) { return {VtI2, value, {}}; }
    static CVariant I4(std::int32_t value) { return {VtI4, value, {}}; }
    static CVariant Int(std::int32_t value) { return {VtInt, value, {}}; }
    static CVariant Bool(bool value) { return {VtBool, value ? -1 : 0, {}}; }
    static CVariant Text(std::u16string value) { return {VtBstr, 0, std::move(value)}; }
};

// The value converted to `type` the way an automation host coerces an argument:
// numbers are range-checked, a text must hold a whole decimal number (blanks
// around it allowed), Empty becomes 0 or "". nullopt when it does not convert.
std::optional<CVariant> ChangeType(const CVariant& value, VarType type);
