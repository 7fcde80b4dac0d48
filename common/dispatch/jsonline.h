#pragma once
// The little JSON the command-line host speaks: one object per line.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool flag = false;
    double number = 0;
    std::string text; // UTF-8
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue* Find(const std::string& key) const;
};

// nullopt when the text is not one whole JSON value (nesting is bounded).
std::optional<JsonValue> ParseJson(std::string_view text);
// A JSON string literal of UTF-8 text.
std::string JsonQuote(std::string_view text);
