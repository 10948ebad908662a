/*
 * Builds single JSON lines of session-log text from a caller's std::mt19937_64, so a fixed seed
 * gives repeatable output. codexLine is the entry point. It chooses a line kind from the caller's
 * index and the generator, then fills the variable parts with base64ish, outputText and
 * codexTimestamp. Callers own the generator and the index, and they add the newline. Each call
 * takes a varying number of draws, so every line depends on all the calls made before it.
 */
#pragma once

// The line mix of generated Codex session logs shared by the benchmarks: token
// counts with rate limits, messages, tool calls with now and then a big output,
// reasoning and turn contexts, as Codex writes them.

#include <cstdio>
#include <random>
#include <string>

namespace benchlogs {

// Draws each of the n characters with rng() % 64, which reaches all 64 letters and never the
// closing NUL. No letter is a quote or a backslash, so the text needs no JSON escaping.
inline std::string base64ish(std::mt19937_64 &rng, std::size_t n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(n, 'A');
    for (auto &c : s)
        c = alphabet[rng() % 64];
    return s;
}

// Appends whole pieces until there are at least n bytes, so the result overshoots by less than one
// piece; n of 0 gives an empty string. Newlines and escapes are already written as backslash
// sequences, and n counts UTF-8 bytes, not characters.
inline std::string outputText(std::mt19937_64 &rng, std::size_t n)
{
    static const char *pieces[] = {"src/monitoring/CodexQuotaReader.cpp:120: warning: unused variable\\n",
                                   "    Compiling tambrel v0.1.0 (/home/dev/src/tambrel)\\n",
                                   "test result: ok. 42 passed; 0 failed; 0 ignored\\n",
                                   "\\u001b[32m✓\\u001b[0m 构建成功 build passed\\n",
                                   "drwxr-xr-x  5 dev dev 4096 Jun  1 09:00 sessions\\n",
                                   "error[E0308]: mismatched types: expected `u64`, found `i64`\\n"};
    std::string s;
    while (s.size() < n)
        s += pieces[rng() % 6];
    return s;
}

// Every month has 28 days here, so day 30 gives month 02, day 03. The clock wraps every 86,400
// seconds, and the milliseconds are second % 1000, so second 3725 gives 01:02:05.725.
inline std::string codexTimestamp(int day, int second)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "2025-%02d-%02dT%02d:%02d:%02d.%03dZ", 1 + day / 28, 1 + day % 28,
                  (second / 3600) % 24, (second / 60) % 60, second % 60, second % 1000);
    return buffer;
}

// One line of the realistic mix; every 20th is a token_count event with rate limits.
inline std::string codexLine(std::mt19937_64 &rng, int day, int second, int index)
{
    // Opens the object and ends in a comma; every branch goes on with its type key and closes all
    // it opens.
    const std::string ts = "{\"timestamp\":\"" + codexTimestamp(day, second) + "\",";
    if (index % 20 == 19) {
        return ts
            + "\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{\"input_tokens\":"
            + std::to_string(rng() % 100000)
            + ",\"cached_input_tokens\":4096,\"output_tokens\":312,\"reasoning_output_tokens\":128,"
              "\"total_tokens\":5522},\"model_context_window\":272000},\"rate_limits\":{\"primary\":{\"used_percent\":"
            + std::to_string(rng() % 100)
            + ".0,\"window_minutes\":300,\"resets_at\":1760000000},\"secondary\":{\"used_percent\":"
            + std::to_string(rng() % 100)
            + ".0,\"window_minutes\":10080,\"resets_at\":1760500000},\"plan_type\":\"plus\","
              "\"credits\":{\"has_credits\":false,\"unlimited\":false,\"balance\":null}}}}";
    }
    switch (rng() % 6) {
    case 0:
        return ts
            + "\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"output_text\",\"text\":\""
            + outputText(rng, 300 + rng() % 1500) + "\"}]}}";
    case 1:
        return ts
            + "\"type\":\"response_item\",\"payload\":{\"type\":\"reasoning\",\"summary\":[],\"encrypted_content\":\""
            + base64ish(rng, 1000 + rng() % 4000) + "\"}}";
    case 2:
        return ts
            + "\"type\":\"response_item\",\"payload\":{\"type\":\"function_call\",\"name\":\"shell\",\"arguments\":\"{\\\"command\\\":[\\\"bash\\\",\\\"-lc\\\",\\\"cmake --build build -j4\\\"]}\",\"call_id\":\"call_"
            + std::to_string(rng()) + "\"}}";
    case 3: {
        // Now and then a big tool output.
        const std::size_t n = rng() % 200 == 0 ? 200000 + rng() % 800000 : 500 + rng() % 8000;
        return ts + "\"type\":\"response_item\",\"payload\":{\"type\":\"function_call_output\",\"call_id\":\"call_"
            + std::to_string(rng()) + "\",\"output\":\"{\\\"output\\\":\\\"" + outputText(rng, n)
            + "\\\",\\\"metadata\\\":{\\\"exit_code\\\":0}}\"}}";
    }
    case 4:
        return ts
            + "\"type\":\"event_msg\",\"payload\":{\"type\":\"agent_reasoning\",\"text\":\"**Checking the build** I will look at the failing target first.\"}}";
    default:
        return ts
            + "\"type\":\"turn_context\",\"payload\":{\"cwd\":\"/home/dev/src/tambrel\",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"mode\":\"workspace-write\"},\"model\":\"gpt-5-codex\",\"summary\":\"auto\"}}";
    }
}

} // namespace benchlogs
