#include "core/redaction.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace nuvak {
namespace {

struct Case {
    std::string in;
    std::string out;
};

// Every rule, the ordering between them, and the Unicode behaviour of \b, \d, \s and (?i).
const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        // nothing to redact: byte-equal
        {"", ""},
        {"[startup] nuvak başladı, önceki çökme: yok",
         "[startup] nuvak başladı, önceki çökme: yok"},
        {"tokens and passwords are words", "tokens and passwords are words"},
        // rule 1: eleven digits
        {"tc 12345678901 end", "tc [REDACTED-TC] end"},
        {"12345678901", "[REDACTED-TC]"},
        // the same number glued to letters or word characters, never part of a longer number
        {"TC38472910562", "TC[REDACTED-TC]"},
        {"[TC38472910562] giriş", "[TC[REDACTED-TC]] giriş"},
        {"hasta_38472910562_dosya", "hasta_[REDACTED-TC]_dosya"},
        {"no38472910562x", "no[REDACTED-TC]x"},
        {"TC384729105623", "TC384729105623"},
        {"TC3847291056", "TC3847291056"},
        // rules 2 and 3: grouped
        {"123 456 789 01", "[REDACTED-TC]"},
        {"123.456.789.01", "[REDACTED-TC]"},
        {"1234-5678-901", "[REDACTED-TC]"},
        {"1234 5678 901.", "[REDACTED-TC]."},
        // digit boundaries
        {"1234 12345 a12345 12345b", "1234 [REDACTED-ID] a12345 12345b"},
        {"x1234567890123y", "x1234567890123y"},
        {"99999", "[REDACTED-ID]"},
        {"9999", "9999"},
        {"123456789012345", "[REDACTED-ID]"},
        // a number of bytes is a size, not an id
        // a process id is not a person's id; eight digits or more after "pid" may be
        {"[standin] started (node v20.19.2, pid 48213)",
         "[standin] started (node v20.19.2, pid 48213)"},
        {"pid=4194304 pid:12345", "pid=4194304 pid:12345"},
        {"pid 12345678 rapid 12345 PID 12345 pid  12345",
         "pid [REDACTED-ID] rapid [REDACTED-ID] PID [REDACTED-ID] pid  [REDACTED-ID]"},
        {"pid 12345678901", "pid [REDACTED-TC]"},
        // an identity number glued to "pid": the process id after it stays a process id
        {"12345678901pid=48213", "[REDACTED-TC]pid=48213"},
        {"38472910562pid 4821", "[REDACTED-TC]pid 4821"},
        // an error code the doctor reads out to support stays whole
        {"HBYS session lost (CORE-00012)", "HBYS session lost (CORE-00012)"},
        {"HATA-01234 AB-00001 KOD-12345 CORE-000123 xCORE-01234 C-01234",
         "HATA-01234 AB-00001 KOD-[REDACTED-ID] CORE-[REDACTED-ID] xCORE-[REDACTED-ID] "
         "C-[REDACTED-ID]"},
        {"12345678901CORE-01234", "[REDACTED-TC]CORE-01234"},
        // nor is a group of a UUID (a request's id), whole or glued to other text
        {"id=12345678-9abc-4def-8123-456789012345 length=3",
         "id=12345678-9abc-4def-8123-456789012345 length=3"},
        {"a1b2c3d4-1234-4abc-8def-123456789012,", "a1b2c3d4-1234-4abc-8def-123456789012,"},
        {"id=12345678-9abc-4def-8123-456789012345x",
         "id=[REDACTED-ID]-9abc-4def-8123-456789012345x"},
        {"12345678-1234 x-12345678-9abc-4def-8123-456789012345",
         "[REDACTED-ID]-1234 x-12345678-9abc-4def-8123-456789012345"},
        {"güncelleme paketi çok büyük (en fazla 2147483648 bayt)",
         "güncelleme paketi çok büyük (en fazla 2147483648 bayt)"},
        {"70000 bytes, 65536 byte", "70000 bytes, 65536 byte"},
        {"12345 baytlar 12345  bayt 12345 Bayt",
         "[REDACTED-ID] baytlar [REDACTED-ID]  bayt [REDACTED-ID] Bayt"},
        {"12345678901 bayt", "[REDACTED-TC] bayt"},
        // rule 4: mobile numbers, and rule 1 first for the 11-digit form
        {"0532 123 45 67", "[REDACTED-PHONE]"},
        {"5321234567", "[REDACTED-PHONE]"},
        {"0532.123.45.67", "[REDACTED-PHONE]"},
        {"532-123-4567", "[REDACTED-PHONE]"},
        {"05321234567", "[REDACTED-TC]"},
        {"+90 532 123 45 67", "+90[REDACTED-PHONE]"},
        {"+905321234567", "+[REDACTED-ID]"},
        {"tel: 0532 123 45 67.", "tel: [REDACTED-PHONE]."},
        // rule 5: e-mail inside a sentence
        {"mail ali.veli@hastane.gov.tr gönderildi", "mail [REDACTED-EMAIL] gönderildi"},
        {"a@b.co", "[REDACTED-EMAIL]"},
        {"not@an-address", "not@an-address"},
        // rule 6: key and separator stay, value goes
        {"password=abc", "password=[REDACTED-SECRET]"},
        {"PassWord : abc def", "PassWord : [REDACTED-SECRET] def"},
        {R"({"token": "abc123"})", R"({"token": "[REDACTED-SECRET]"})"},
        {R"({'apiKey':'k-1'})", R"({'apiKey':'[REDACTED-SECRET]'})"},
        {"accessToken: xyz, refresh_token=qq",
         "accessToken: [REDACTED-SECRET], refresh_token=[REDACTED-SECRET]"},
        {"JSESSIONID=ABCDEF0123; path=/", "JSESSIONID=[REDACTED-SECRET]; path=/"},
        {"hazelcast.sessionId=s1", "hazelcast.sessionId=[REDACTED-SECRET]"},
        {"api-key=v api_key=w APIKEY=x pwd=y passwd=z secret=s",
         "api-key=[REDACTED-SECRET] api_key=[REDACTED-SECRET] APIKEY=[REDACTED-SECRET] "
         "pwd=[REDACTED-SECRET] passwd=[REDACTED-SECRET] secret=[REDACTED-SECRET]"},
        {"token=ali@example.com", "token=[REDACTED-SECRET]"},
        {"password= ", "password= "},
        // Turkish key forms, including the dotted capital İ
        {"şifre=gizli1", "şifre=[REDACTED-SECRET]"},
        {"Şifre: gizli1", "Şifre: [REDACTED-SECRET]"},
        {"ŞIFRE=gizli1", "ŞIFRE=[REDACTED-SECRET]"},
        {"SIFRE=gizli1", "SIFRE=[REDACTED-SECRET]"},
        {"ŞİFRE=gizli1", "ŞİFRE=[REDACTED-SECRET]"},
        {"SİFRE=gizli1", "SİFRE=[REDACTED-SECRET]"},
        {"Şİfre=gizli1", "Şİfre=[REDACTED-SECRET]"},
        {"şi\u0307fre=gizli1", "şi\u0307fre=[REDACTED-SECRET]"},
        // the possessive forms, front and back vowel, any case, a full-width colon
        {"hastaŞİFRESİ: x", "hastaŞİFRESİ: [REDACTED-SECRET]"},
        {"HBYS şifresi: Gizli123 girildi", "HBYS şifresi: [REDACTED-SECRET] girildi"},
        {"şifreniz=a1 şifremiz: b2 şifren=c3 şifreleri: d4",
         "şifreniz=[REDACTED-SECRET] şifremiz: [REDACTED-SECRET] şifren=[REDACTED-SECRET] "
         "şifreleri: [REDACTED-SECRET]"},
        {"şifrelerimiz=a1 SİFRELERİNİZ: b2 sifresi=c3",
         "şifrelerimiz=[REDACTED-SECRET] SİFRELERİNİZ: [REDACTED-SECRET] "
         "sifresi=[REDACTED-SECRET]"},
        {"parolası: a1 parolanız=b2 PAROLASI: c3 parolaları=d4 parolalarım: e5",
         "parolası: [REDACTED-SECRET] parolanız=[REDACTED-SECRET] PAROLASI: [REDACTED-SECRET] "
         "parolaları=[REDACTED-SECRET] parolalarım: [REDACTED-SECRET]"},
        {R"({"kullaniciSifresi":"x9","hbysParolası":"y"})",
         R"({"kullaniciSifresi":"[REDACTED-SECRET]","hbysParolası":"[REDACTED-SECRET]"})"},
        {"şifreniz Gizli123", "şifreniz [REDACTED-SECRET]"},
        {"parolası 1234 idi", "parolası [REDACTED-SECRET] idi"},
        {"şifresiz giriş: 3 kez", "şifresiz giriş: 3 kez"},
        {"şifreleme: açık", "şifreleme: açık"},
        {"şifre：Gizli123 ŞİFRE＝x", "şifre：[REDACTED-SECRET] ŞİFRE＝[REDACTED-SECRET]"},
        {"password ： abc", "password ： [REDACTED-SECRET]"},
        // "parola", the everyday Turkish word for a password
        {"parola=gizli1", "parola=[REDACTED-SECRET]"},
        {"Parola: gizli1 sonra", "Parola: [REDACTED-SECRET] sonra"},
        {R"({"PAROLA":"gizli1"})", R"({"PAROLA":"[REDACTED-SECRET]"})"},
        {"parolası değişti", "parolası değişti"},
        // "pass" before a separator
        {"pass=Gizli123", "pass=[REDACTED-SECRET]"},
        {"PASS: Gizli123 ok", "PASS: [REDACTED-SECRET] ok"},
        {R"({"pass":"Gizli123"})", R"({"pass":"[REDACTED-SECRET]"})"},
        {"passed=3", "passed=3"},
        // "passphrase" and the first person's forms before a separator
        {"passphrase=X", "passphrase=[REDACTED-SECRET]"},
        // a quoted value goes whole, however many words it holds
        {R"({"Passphrase": "uzun bir cümle"})", R"({"Passphrase": "[REDACTED-SECRET]"})"},
        {"passphrase='at elma armut 7', sonra", "passphrase='[REDACTED-SECRET]', sonra"},
        {R"(password="a \"b\" c" user="dr1")", R"(password="[REDACTED-SECRET]" user="dr1")"},
        {R"({"password":"","user":"dr1"})", R"({"password":"","user":"dr1"})"},
        {"password=\"yarım kalan değer", "password=\"[REDACTED-SECRET] kalan değer"},
        {"şifrem: Gizli", "şifrem: [REDACTED-SECRET]"},
        {"SİFREM=x parolam=y", "SİFREM=[REDACTED-SECRET] parolam=[REDACTED-SECRET]"},
        // a password word and white space only: a value holding a digit goes
        {"password Gizli123", "password [REDACTED-SECRET]"},
        {"giriş şifre  Gizli123 ile", "giriş şifre  [REDACTED-SECRET] ile"},
        {"ŞİFRE\tabc1", "ŞİFRE\t[REDACTED-SECRET]"},
        {"parola 1234", "parola [REDACTED-SECRET]"},
        {"pwd x9, sonra", "pwd [REDACTED-SECRET], sonra"},
        {"password 12345678901", "password [REDACTED-TC]"},
        {"şifre anahtarı alınamadı", "şifre anahtarı alınamadı"},
        {"password reset 3 kez", "password reset 3 kez"},
        {"passwords 123", "passwords 123"},
        {"pass 3 tests", "pass 3 tests"},
        // "token", "secret" and the first person's "şifrem", "parolam" before white space too
        {"token abc123", "token [REDACTED-SECRET]"},
        {"Secret s3cr3t sonra", "Secret [REDACTED-SECRET] sonra"},
        {"şifrem Gizli123", "şifrem [REDACTED-SECRET]"},
        {"ŞİFREM Gizli123", "ŞİFREM [REDACTED-SECRET]"},
        {"parolam 1234 idi", "parolam [REDACTED-SECRET] idi"},
        {"passphrase ab12", "passphrase [REDACTED-SECRET]"},
        {"şifremiz 123", "şifremiz [REDACTED-SECRET]"},
        {"tokens 3 kez", "tokens 3 kez"},
        {"şifrem unutuldu", "şifrem unutuldu"},
        // a key word's value that is a credential scheme: the credential goes with the scheme
        {"token: Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig", "token: [REDACTED-SECRET]"},
        {R"({"token":"Bearer eyJhbGciOi.e30.sig"})", R"({"token":"[REDACTED-SECRET]"})"},
        {"apikey=Bearer k-12345678", "apikey=[REDACTED-SECRET]"},
        {"şifrem: Bearer eyJ0eXAiOi", "şifrem: [REDACTED-SECRET]"},
        {"passphrase=Basic dXNlcjpwYXNz", "passphrase=[REDACTED-SECRET]"},
        {"parolam:Basic dXNlcjpwYXNz", "parolam:[REDACTED-SECRET]"},
        {"Authorization: token = 'bearer\tabc' sonra",
         "Authorization: token [REDACTED-SECRET] '[REDACTED-SECRET]' sonra"},
        {"X-Auth: token = 'bearer\tabc' sonra", "X-Auth: token = '[REDACTED-SECRET]' sonra"},
        // a key word's value that is another key word: the secret goes with the word
        {"password: token abc123def", "password: [REDACTED-SECRET]"},
        {"token=secret s3cr3t sonra", "token=[REDACTED-SECRET] sonra"},
        {"şifre: parolam Gizli", "şifre: [REDACTED-SECRET]"},
        {"password: token", "password: [REDACTED-SECRET]"},
        {"password=token, sonra", "password=[REDACTED-SECRET], sonra"},
        // a credential header keeps its scheme word and nothing of its credential
        {"Authorization: Token abc123def", "Authorization: Token [REDACTED-SECRET]"},
        {"Authorization: Token gizlianahtar", "Authorization: Token [REDACTED-SECRET]"},
        {"authorization: negotiate YIIGhgYGKwYBBQUC", "authorization: negotiate [REDACTED-SECRET]"},
        {R"(authorization=Digest username="dr1", realm="hbys", response="6629fae49393a0539745" ok)",
         "authorization=Digest [REDACTED-SECRET] ok"},
        {R"({"authorization":"Digest username=\"dr1\", response=\"6629fae4\""})",
         R"({"authorization":"Digest [REDACTED-SECRET]"})"},
        {"AUTHORIZATION=abc", "AUTHORIZATION=[REDACTED-SECRET]"},
        // a signed request's credential: every part, the signature too
        {"Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261217/eu-central-1/s3/"
         "aws4_request, SignedHeaders=host;x-amz-date, Signature=5d672d79c15b13162d9279b0855cfba6 "
         "ok",
         "Authorization: AWS4-HMAC-SHA256 [REDACTED-SECRET] ok"},
        {R"({"authorization":"AWS4-HMAC-SHA256 Credential=a/b,Signature=fe5f80f7"})",
         R"({"authorization":"AWS4-HMAC-SHA256 [REDACTED-SECRET]"})"},
        // a cookie header: every cookie of it
        {"Cookie: session=9f8e7d6c; theme=koyu", "Cookie: [REDACTED-SECRET]"},
        {"Set-Cookie: session=9f8e7d6c; Path=/; HttpOnly", "Set-Cookie: [REDACTED-SECRET]"},
        {"istek cookie=a=1; b=2\nsonraki satır", "istek cookie=[REDACTED-SECRET]\nsonraki satır"},
        {R"({"Cookie": "sid=abc; lang=tr", "x": 1})", R"({"Cookie": "[REDACTED-SECRET]", "x": 1})"},
        {"cookies: 3 adet, cookie: ", "cookies: 3 adet, cookie: "},
        // a signed token standing alone
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl geçersiz",
         "jwt [REDACTED-SECRET] geçersiz"},
        {"(eyJhbGciOiJub25lIn0.e30.)", "([REDACTED-SECRET])"},
        {"xeyJhbGc.e30.sig eyJ.e30 eyJhbGc..x", "xeyJhbGc.e30.sig eyJ.e30 eyJhbGc..x"},
        {"eyJa.b.eyJc.d eyJ", "[REDACTED-SECRET].d eyJ"},
        // a private key's body, whole or cut short; a certificate stays
        {"key: -----BEGIN PRIVATE "
         "KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nBKcwggSjAgEAAoIBAQC7\n"
         "-----END PRIVATE KEY----- sonra",
         "key: -----BEGIN PRIVATE KEY-----[REDACTED-SECRET]-----END PRIVATE KEY----- sonra"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA12345678901",
         "-----BEGIN RSA PRIVATE KEY-----[REDACTED-SECRET]"},
        {"-----BEGIN CERTIFICATE-----\nMIIB", "-----BEGIN CERTIFICATE-----\nMIIB"},
        {"authorization failed 3 kez", "authorization failed 3 kez"},
        // a password by its short name, alone, after a separator or ending a name
        {"pw=Gizli1 PW: x user_pw=q",
         "pw=[REDACTED-SECRET] PW: [REDACTED-SECRET] "
         "user_pw=[REDACTED-SECRET]"},
        {"hbysPw: Gizli1", "hbysPw: [REDACTED-SECRET]"},
        {R"({"credentials":{"pw":"Gizli123","user":"dr1"}})",
         R"({"credentials":{"pw":"[REDACTED-SECRET]","user":"dr1"}})"},
        {"pwaInstalled=evet upw=3 hbysPW=4 pw 123", "pwaInstalled=evet upw=3 hbysPW=4 pw 123"},
        {"token: Bearer, sonra", "token: [REDACTED-SECRET], sonra"},
        {"token=Bearer", "token=[REDACTED-SECRET]"},
        {"password=basically fine", "password=[REDACTED-SECRET] fine"},
        // rule 7: scheme case kept, one space, threshold of 8
        {"Authorization: Bearer abcdefgh12", "Authorization: Bearer [REDACTED-SECRET]"},
        {"Bearer\tabcdefgh12", "Bearer [REDACTED-SECRET]"},
        {"bAsIc   dXNlcjpwYXNz", "bAsIc [REDACTED-SECRET]"},
        {"bAsIc abc1234", "bAsIc abc1234"},
        {"basic abcdefgh", "basic [REDACTED-SECRET]"},
        // Unicode: letters next to digits, other digit scripts, other white space
        {"ş12345", "ş12345"},
        {"12345ğ", "12345ğ"},
        {"İ12345678901", "İ[REDACTED-TC]"},
        {"\u0661\u0662\u0663\u0664\u0665", "[REDACTED-ID]"},
        {"\u0661\u0662\u0663\u0664", "\u0661\u0662\u0663\u0664"},
        {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660\u0661", "[REDACTED-TC]"},
        {"123\u00A0456\u00A0789\u00A001", "[REDACTED-TC]"},
        {"0532\u2009123\u200945\u200967", "[REDACTED-PHONE]"},
        {"password=\u00A0x", "password=\u00A0[REDACTED-SECRET]"},
        // invalid UTF-8 is repaired, not refused
        {"tc \xFF 12345678901", "tc \xEF\xBF\xBD [REDACTED-TC]"},
        {"\xC3(password=x", "\xEF\xBF\xBD(password=[REDACTED-SECRET]"},
        // several rules in one line
        {"tc 12345678901 mail a@b.co password=x",
         "tc [REDACTED-TC] mail [REDACTED-EMAIL] password=[REDACTED-SECRET]"},
        {"satır1 12345\nsatır2 password=x",
         "satır1 [REDACTED-ID]\nsatır2 password=[REDACTED-SECRET]"},
        // JSON escapes spelling a key or a value are read as what they spell
        {R"({"p\u0061ssword":"X"})", R"({"password":"[REDACTED-SECRET]"})"},
        {R"({"\u015fifre":"X","n\u00fcfus":"a\"b"})",
         R"({"şifre":"[REDACTED-SECRET]","nüfus":"a\"b"})"},
        {R"(t\u006Fken=abc \\u0070w=x q\u0022 a\u0020b \ud835\udc00 \ud800)",
         R"(token=[REDACTED-SECRET] \\u0070w=x q\u0022 a\u0020b 𝐀 \ud800)"},
        {R"({"tc":"\u0031\u0032345678901"})", R"({"tc":"[REDACTED-TC]"})"},
    };
    return c;
}

// Refuses executable memory to this process from now on, as a hardened kernel or a sandbox does:
// mmap, mprotect and pkey_mprotect asking for PROT_EXEC fail with EPERM.
bool refuse_executable_memory() {
    constexpr unsigned kProt = offsetof(struct seccomp_data, args) + 2 * sizeof(std::uint64_t);
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mprotect, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pkey_mprotect, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kProt),  // the low half of the protection
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

const bool kNoJitChild = testing::run_if_child("redact_without_jit", [] {
    if (!refuse_executable_memory()) std::_Exit(3);
    std::printf("%s\n", redact("hasta tc 12345678901 mail a@b.co").c_str());
});

TEST(Redact, WorksWithoutExecutableMemory) {
    auto child = testing::run_child("redact_without_jit", {});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.out, "hasta tc [REDACTED-TC] mail [REDACTED-EMAIL]\n");
    EXPECT_NE(child.err.find("redaction rules run without JIT"), std::string::npos) << child.err;
}

TEST(Redact, Rules) {
    for (const auto& c : cases()) EXPECT_EQ(redact(c.in), c.out) << "input: " << c.in;
}

// A captured log and its redaction as the rules have always written it: faster rules must keep
// every byte.
TEST(Redact, SampleLogStaysByteForByte) {
    const std::filesystem::path dir =
        std::filesystem::path(NUVAK_SOURCE_DIR) / "tests/core/redaction_sample";
    std::ifstream input(dir / "input.txt");
    std::ifstream expected(dir / "expected.txt");
    ASSERT_TRUE(input && expected);
    std::string line;
    std::string want;
    std::size_t lines = 0;
    while (std::getline(input, line)) {
        ASSERT_TRUE(std::getline(expected, want)) << "line " << lines + 1;
        EXPECT_EQ(redact(line), want) << "line " << lines + 1 << ": " << line;
        ++lines;
    }
    EXPECT_FALSE(std::getline(expected, want));
    EXPECT_GT(lines, 0u);
}

// Log-like lines made of the pieces the rules look at, glued in every way: numbers of every
// length and grouping, phone and e-mail forms, key words in any case with and without separators
// and quotes, schemes and tokens, Turkish words and punctuation, and now and then a character the
// byte-level path leaves to the patterns.
std::vector<std::string> generated_lines(std::size_t count) {
    std::mt19937 rng(45);
    auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
    auto digits = [&](std::size_t n) {
        std::string d;
        for (std::size_t i = 0; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
        return d;
    };
    static constexpr std::string_view kWords[] = {"hasta",
                                                  "vizit",
                                                  "kaydı",
                                                  "açıldı",
                                                  "şifre",
                                                  "ŞİFRE",
                                                  "Şİfre",
                                                  "SİFRE",
                                                  "SIFRE",
                                                  "sifre",
                                                  "şifresi",
                                                  "parola",
                                                  "PAROLA",
                                                  "password",
                                                  "PassWord",
                                                  "passwd",
                                                  "pwd",
                                                  "pass",
                                                  "passed",
                                                  "token",
                                                  "accessToken",
                                                  "secret",
                                                  "apikey",
                                                  "api_key",
                                                  "api-key",
                                                  "APIKey",
                                                  "sessionId",
                                                  "JSESSIONID",
                                                  "hazelcast.sessionId",
                                                  "hazelcastsessionid",
                                                  "bearer",
                                                  "Bearer",
                                                  "basic",
                                                  "BASIC",
                                                  "pw",
                                                  "PW",
                                                  "hbysPw",
                                                  "user_pw",
                                                  "pwaInstalled",
                                                  "Authorization",
                                                  "authorization",
                                                  "Digest",
                                                  "pid",
                                                  "tel",
                                                  "mail",
                                                  "TC",
                                                  "no",
                                                  "ğüşıöç",
                                                  "İstanbul",
                                                  "ı",
                                                  "İ",
                                                  "şifresi",
                                                  "ŞİFRESİ",
                                                  "parolası",
                                                  "PAROLANIZ",
                                                  "şifrelerimiz",
                                                  "şifrele",
                                                  "cookie",
                                                  "Set-Cookie",
                                                  "COOKIE",
                                                  "cookies",
                                                  "eyJhbGc",
                                                  "eyJ",
                                                  "AWS4-HMAC-SHA256",
                                                  "Signature",
                                                  "-----BEGIN PRIVATE KEY-----",
                                                  "-----END PRIVATE KEY-----",
                                                  "BEGIN",
                                                  "CORE-0",
                                                  "HATA-",
                                                  "\\u0061",
                                                  "p\\u0061ss",
                                                  "\\u015fifre",
                                                  "\\\\",
                                                  "\\\"",
                                                  "x",
                                                  "_",
                                                  "a"};
    static constexpr std::string_view kGlue[] = {
        " ", " ", " ", "",  "",  "\t", ".", "-", "_", ":", "=", ": ", " = ", "\"", "'",   ",", ";",
        "}", "@", "+", "/", "(", ")",  "[", "]", "“", "…", "—", "  ", "\n",  "：", "=\"", "='"};
    static constexpr std::string_view kRare[] = {"\u00A0",  "\u0661\u0662\u0663\u0664\u0665",
                                                 "\u017F",  "\u212A",
                                                 "i\u0307", "\u2009",
                                                 "\xFF",    "😀",
                                                 "\u0085"};
    static constexpr std::string_view kTld[] = {"tr", "gov.tr", "c", "com", "co", "t1", "org_"};
    static constexpr std::string_view kMarks[] = {" ", ".", "-", "", "\t", "/"};
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        std::string line;
        const std::size_t pieces = 1 + rng() % 12;
        for (std::size_t p = 0; p < pieces; ++p) {
            switch (rng() % 12) {
                case 0:
                case 1:
                    line += digits(1 + rng() % 16);
                    break;
                case 2: {  // grouped numbers, well or badly
                    static constexpr std::size_t kGroups[][4] = {
                        {3, 3, 3, 2}, {4, 4, 3, 0}, {3, 3, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 0}};
                    const auto& g = pick(kGroups);
                    for (std::size_t i = 0; i < 4 && g[i] > 0; ++i)
                        line += std::string(i ? pick(kMarks) : "") + digits(g[i]);
                    break;
                }
                case 3: {  // phones
                    static constexpr std::string_view kPrefix[] = {"",     "0",  "+90",
                                                                   "+90 ", "0 ", " "};
                    line += std::string(pick(kPrefix)) + "5" + digits(2) +
                            std::string(pick(kMarks)) + digits(3) + std::string(pick(kMarks)) +
                            digits(2) + std::string(pick(kMarks)) + digits(rng() % 4);
                    break;
                }
                case 4: {  // e-mail addresses, some broken
                    static constexpr std::string_view kLocal[] = {"ali.veli", "a",    "x_y", "%+-",
                                                                  ".dot",     "Ali9", ""};
                    static constexpr std::string_view kDomain[] = {"hastane", "b", "a-b.c",
                                                                   "9",       "",  "x.y"};
                    line += std::string(pick(kLocal)) + "@" + std::string(pick(kDomain)) + "." +
                            std::string(pick(kTld));
                    break;
                }
                case 5: {  // tokens after a scheme or a key
                    static constexpr std::string_view kToken[] = {
                        "abcdefgh",
                        "abc1234",
                        "dXNlcjpwYXNz",
                        "eyJhbGciOi.e30.sig-x",
                        "Gizli123",
                        "x",
                        "k-1",
                        "a+b/c=",
                        "1234",
                        "12345678-9abc-4def-8123-456789012345",
                        "a1b2c3d4-1234-4abc-8def-123456789012",
                        "12345678-12g4-4abc-8def-123456789012",
                        "48213"};
                    line += pick(kToken);
                    break;
                }
                case 6:
                    line += pick(kRare);
                    [[fallthrough]];
                default:
                    line += pick(kWords);
                    break;
            }
            if (rng() % 8 != 0 || p + 1 == pieces) line += pick(kGlue);
        }
        // Rare characters stay rare: most lines take the byte-level path. Of the others, some
        // are not UTF-8 at all, broken anywhere (also inside a character or at the very end).
        if (rng() % 6 != 0) {
            for (auto rare : kRare) {
                for (std::size_t at; (at = line.find(rare)) != std::string::npos;)
                    line.replace(at, rare.size(), "ç");
            }
        } else if (rng() % 2 == 0) {
            static constexpr std::string_view kBroken[] = {
                "\x80",     "\xBF", "\xC3",         "\xC0\x80",     "\xC1\xBF",
                "\xE2\x80", "\xE2", "\xED\xA0\x80", "\xF0\x9F\x98", "\xF8\x88\x80\x80\x80",
                "\xC3("};
            line.insert(rng() % (line.size() + 1), pick(kBroken));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Lines dense with digits, where the rules over digits meet: the numbers they take, whole and in
// parts, glued with one or two marks, "+" and white space before them (also right after a number
// an earlier rule takes), letters (Turkish ones too) and brackets beside digits, digits at both
// ends of the text.
std::vector<std::string> digit_lines(std::size_t count) {
    std::mt19937 rng(4545);
    auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
    auto digits = [&](std::size_t n) {
        static constexpr std::string_view kFirst = "0055599123";
        std::string d(1, kFirst[rng() % kFirst.size()]);
        for (std::size_t i = 1; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
        return d;
    };
    static constexpr std::size_t kLengths[] = {1, 2, 2, 3, 3, 4, 4, 5, 6, 7, 9, 10, 11, 12};
    static constexpr std::string_view kMarks[] = {" ", ".", "-", ""};
    static constexpr std::string_view kBetween[] = {
        " ",  " ",  " ",  " ", ".", "-",    "",     "+",    " +",    "+90", "+90 ",
        " 0", "\t", "  ", "/", ",", "_",    "a",    "ş",    "İ",     "ı",   "]",
        "[",  "x ", ". ", "=", "ç", "pid=", "pid ", "pid:", "CORE-", "AB-", "xpid="};
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        std::string line = rng() % 4 == 0 ? std::string(pick(kBetween)) : "";
        const std::size_t pieces = 1 + rng() % 6;
        for (std::size_t p = 0; p < pieces; ++p) {
            if (p > 0) line += pick(kBetween);
            switch (rng() % 4) {
                case 0:
                    line += digits(pick(kLengths));
                    break;
                case 1: {  // a mobile number in its usual forms
                    static constexpr std::string_view kPrefix[] = {"",     "0",  "+90",
                                                                   "+90 ", "0 ", " "};
                    line += std::string(pick(kPrefix)) + "5" + digits(2);
                    for (std::size_t group : {3, 2, 2})
                        line += std::string(pick(kMarks)) + digits(group);
                    break;
                }
                case 2: {  // a grouped identity number, or its last groups
                    static constexpr std::size_t kGroups[][4] = {{3, 3, 3, 2}, {4, 4, 3, 0}};
                    const auto& g = pick(kGroups);
                    const std::size_t size = g[3] ? 4 : 3;
                    for (std::size_t i = rng() % size; i < size; ++i)
                        line += digits(g[i]) + std::string(i + 1 < size ? pick(kMarks) : "");
                    break;
                }
                default:
                    line += digits(11);
            }
        }
        if (rng() % 4 == 0) line += pick(kBetween);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Under each way this machine can scan a text, every input redacts to what the patterns wrote for
// it; the first (preferred) way is in use again after.
void expect_every_scan_writes(const std::vector<std::string>& inputs,
                              const std::vector<std::string>& want) {
    for (const auto variant : detail::scan_variants()) {
        SCOPED_TRACE(variant);
        ASSERT_TRUE(detail::use_scan(variant));
        std::size_t failures = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string got = redact(inputs[i]);
            if (got != want[i] && ++failures <= 20)
                ADD_FAILURE() << "input: " << inputs[i] << "\n  bytes:    " << got
                              << "\n  patterns: " << want[i];
        }
        EXPECT_EQ(failures, 0u);
    }
    ASSERT_TRUE(detail::use_scan(detail::scan_variants().front()));
}

// The byte-level rules write what the patterns write, on generated lines and on the rule table,
// the sample log and their joins.
TEST(Redact, BytesAgreeWithPatterns) {
    std::vector<std::string> inputs = generated_lines(60000);
    for (auto& line : digit_lines(60000)) inputs.push_back(std::move(line));
    for (const auto& c : cases()) inputs.push_back(c.in);
    for (std::size_t i = 0; i + 1 < cases().size(); ++i)
        inputs.push_back(cases()[i].in + cases()[i + 1].in);
    std::ifstream sample(std::filesystem::path(NUVAK_SOURCE_DIR) /
                         "tests/core/redaction_sample/input.txt");
    for (std::string line; std::getline(sample, line);) inputs.push_back(line);
    // Bytes that are not UTF-8 at the very end, where a lead byte has no room for its trail.
    for (std::string_view end : {"\xC3", "\xE2\x80", "\xE2", "\xC4\xB1\xC3", "\xA7"})
        for (std::string_view before : {"", "hasta 12345678901 ", "ç ", "0532 123 45 67"})
            inputs.push_back(std::string(before) + std::string(end));
    // Every line again glued to the next, so that the lines' bytes meet every place in a block of
    // each scan width, and the ends of texts fall at every offset.
    const std::size_t single = inputs.size();
    for (std::size_t i = 0; i + 1 < single; i += 7) inputs.push_back(inputs[i] + inputs[i + 1]);
    std::vector<std::string> want;
    std::size_t changed = 0;
    for (const auto& in : inputs) {
        want.push_back(detail::redact_by_patterns(in));
        changed += want.back() != in;
    }
    // The corpus reaches the rules: a large share of it is rewritten.
    EXPECT_GT(changed, inputs.size() / 3);

    // Each way this machine can read a text, and the one left in use after.
    const auto variants = detail::scan_variants();
    ASSERT_FALSE(variants.empty());
    EXPECT_EQ(variants.back(), "bytes");
    EXPECT_FALSE(detail::use_scan("none such"));
    expect_every_scan_writes(inputs, want);
}

// A shift's log as the application writes it: Turkish status lines of every part, and in a share of
// them a secret in one of the shapes it reaches the log in. Each planted secret is returned beside
// its line; `secrets` is empty for a line without one.
struct PlantedLine {
    std::string line;
    std::vector<std::string> secrets;
};

std::vector<PlantedLine> turkish_log(std::size_t count) {
    std::mt19937 rng(2026);
    auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };
    auto number = [&](std::size_t n) {
        std::string d(1, static_cast<char>('1' + rng() % 9));
        for (std::size_t i = 1; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
        return d;
    };
    auto secret = [&] {
        static constexpr std::string_view kHeads[] = {"Gizli", "Sır", "Nöbet", "Kalp", "Ayva"};
        return pick(kHeads) + number(3) + static_cast<char>('a' + rng() % 26) + "Q";
    };
    auto base64 = [&](std::size_t n) {
        static constexpr std::string_view kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += kAlphabet[rng() % kAlphabet.size()];
        return out;
    };
    static constexpr std::string_view kParts[] = {"consultation", "hbys",   "sidecar", "alarm",
                                                  "ui",           "ledger", "cloud",   "engine"};
    static constexpr std::string_view kLevels[] = {"INFO", "INFO",  "INFO",
                                                   "WARN", "DEBUG", "ERROR"};
    static constexpr std::string_view kPlain[] = {
        "konsültasyon listesi güncellendi, bekleyen {} kayıt",
        "vizit kaydı açıldı: oda {}, yatak {}",
        "hasta {} için laboratuvar sonucu geldi",
        "nöbet devri tamamlandı ({} hasta, {} konsültasyon)",
        "kural değerlendirildi: gece nöbeti açık, ses çalınıyor ({} ms)",
        "istek automation.run id={} süre {} ms",
        "engine başladı (pid {}), sürüm 20.19.{}",
        "HBYS session lost (CORE-00012) — oturum hastane tarafından sonlandırıldı, deneme {}",
        "telefon 0532 {} {} {} kaydedildi",
        "e-posta dr.ayse{}@hastane.gov.tr adresine gönderildi",
        "kimlik {} doğrulandı, protokol {}",
        "paket boyutu {} bayt, en fazla {} bayt",
        "şifre anahtarı alınamadı, {}. deneme",
        "şifresiz giriş denendi: {} kez",
        "istek {}-9abc-4def-8123-456789012345 tamamlandı"};
    std::vector<PlantedLine> lines;
    lines.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        PlantedLine out;
        std::string head =
            fmt::format("2026-12-17T{:02}:{:02}:{:02}.{:03}Z {} [{}] ", rng() % 24, rng() % 60,
                        rng() % 60, rng() % 1000, pick(kLevels), pick(kParts));
        std::string text = pick(kPlain);
        for (std::size_t at; (at = text.find("{}")) != std::string::npos;)
            text.replace(at, 2, number(1 + rng() % 11));
        if (rng() % 3 == 0) {
            const std::string value = secret();
            std::string planted;
            switch (rng() % 16) {
                case 0:
                    planted = "HBYS " +
                              pick(std::array{"şifresi", "ŞİFRESİ", "parolası", "şifreniz",
                                              "Parolanız"}) +
                              pick(std::array{": ", "=", "：", " ： "}) + value;
                    break;
                case 1:
                    planted = pick(std::array{"şifrelerimiz", "parolalarım", "şifrem", "sifresi"}) +
                              " " + value;
                    break;
                case 2: {
                    const std::string words = value + " " + secret() + " " + secret();
                    planted = pick(std::array{"passphrase", "\"Passphrase\"", "şifre"}) +
                              pick(std::array{": \"", "=\"", ":'"}) + words;
                    planted += planted.back() == '\'' ? "'" : "\"";
                    out.secrets.push_back(words);
                    break;
                }
                case 3:
                    planted = "Cookie: session=" + value + "; theme=koyu; sid=" + secret();
                    break;
                case 4:
                    planted = "Set-Cookie: JSESSIONID=" + value + "; Path=/; HttpOnly";
                    break;
                case 5:
                    planted = R"({"p\u0061ssword":")" + value + R"(","kullanici":"dr)" + number(2) +
                              R"("})";
                    break;
                case 6:
                    planted = R"({"\u015fifre": ")" + value + R"("})";
                    break;
                case 7:
                    planted =
                        "Authorization: AWS4-HMAC-SHA256 Credential=AKID" + value +
                        "/20261217/eu-central-1/s3/aws4_request, SignedHeaders=host;x-amz-date, "
                        "Signature=" +
                        value;
                    break;
                case 8: {
                    const std::string token = "eyJ" + base64(20) + "." + base64(30) + "." + value;
                    planted = pick(std::array{"jwt ", "oturum belirteci ", "(", "yanıt: "}) + token;
                    break;
                }
                case 9:
                    planted = "anahtar:\n-----BEGIN PRIVATE KEY-----\nMIIE" + value + base64(40) +
                              "\n" + base64(64) + "\n-----END PRIVATE KEY-----";
                    break;
                case 10:
                    planted = "Authorization: Bearer " + value + base64(12);
                    break;
                case 11:
                    planted = "token=" + value + " pid=" + number(5);
                    break;
                case 12:
                    planted = R"({"password":")" + value + R"(","hbysPw":")" + secret() + R"("})";
                    break;
                case 13:
                    planted = "parola " + value;
                    break;
                case 14:
                    planted = "cookie=" + value;
                    break;
                default:
                    planted = "şifre=" + value;
            }
            if (out.secrets.empty()) out.secrets.push_back(value);
            text = rng() % 2 ? text + " " + planted : planted + ", " + text;
        }
        // Now and then a number glued to what follows it, as a line cut and joined may hold.
        if (rng() % 20 == 0)
            text += " " + number(11) + pick(std::array{"pid=", "pid ", "CORE-0"}) + number(4);
        out.line = head + text;
        lines.push_back(std::move(out));
    }
    return lines;
}

// On a generated Turkish log, under each way of reading a text, the byte-level rules write what
// the patterns write; and no planted secret is left in either.
TEST(Redact, BytesAgreeWithPatternsOnATurkishLog) {
    const auto log = turkish_log(30000);
    std::vector<std::string> inputs;
    std::vector<std::string> want;
    std::size_t planted = 0;
    for (const auto& [line, secrets] : log) {
        inputs.push_back(line);
        want.push_back(detail::redact_by_patterns(line));
        planted += !secrets.empty();
        for (const auto& secret : secrets)
            EXPECT_EQ(want.back().find(secret), std::string::npos)
                << "input: " << line << "\n  patterns: " << want.back();
    }
    EXPECT_GT(planted, log.size() / 4);
    expect_every_scan_writes(inputs, want);
}

// Where the rules over digits meet or nearly match, under each way of reading a text: a mobile
// number's groups joined in every way and split where they may not be, its prefixes, what may
// follow its last digit, numbers the identity rules take first, two numbers back to back,
// bank-account-like runs of groups, and numbers at either end of the text.
TEST(Redact, DigitRulesAtTheirEdges) {
    static const std::vector<Case> kCases = {
        {"5321234567", "[REDACTED-PHONE]"},
        {"532 1234567", "[REDACTED-PHONE]"},
        {"532123 45 67", "[REDACTED-PHONE]"},
        {"53212345 67", "[REDACTED-PHONE]"},
        {"532 123 4567", "[REDACTED-PHONE]"},
        {"532 12345 67", "[REDACTED-PHONE]"},
        {"5321 23 45 67", "5321 23 45 67"},
        {"5 321234567", "5 [REDACTED-ID]"},
        {"53 2123 45 67", "53 2123 45 67"},
        {"532 123 45 67 8", "[REDACTED-PHONE] 8"},
        {"532 123 45 678", "532 123 45 678"},
        {"532 123 45 67a", "532 123 45 67a"},
        {"532 123 45 67_", "532 123 45 67_"},
        {"532 123 45 67ş", "532 123 45 67ş"},
        {"532  123 45 67", "532  123 45 67"},
        {"532/123/45/67", "532/123/45/67"},
        {"+905321234567", "+[REDACTED-ID]"},
        {"+90 532 123 45 67", "+90[REDACTED-PHONE]"},
        {"+90532 123 45 67", "+[REDACTED-ID] 123 45 67"},
        {"+9053212345 67", "+[REDACTED-ID] 67"},
        {"+90 5321 23 45 67", "+90 5321 23 45 67"},
        {"90 532 123 45 67", "90[REDACTED-PHONE]"},
        {"+91 532 123 45 67", "+91[REDACTED-PHONE]"},
        {"0 532 123 45 67", "[REDACTED-PHONE]"},
        {"0532-123-45-67", "[REDACTED-PHONE]"},
        {"05321234567", "[REDACTED-TC]"},
        {"0 5321 23 45 67", "0 5321 23 45 67"},
        {"00532 123 45 67", "[REDACTED-ID] 123 45 67"},
        {"tel:5321234567", "tel:[REDACTED-PHONE]"},
        {"x5321234567", "x5321234567"},
        {"[532 123 45 67]", "[[REDACTED-PHONE]]"},
        {"123 456 789 01 532 123 45 67", "[REDACTED-TC] [REDACTED-PHONE]"},
        {"12345678901 +90 532 123 45 67", "[REDACTED-TC] +90[REDACTED-PHONE]"},
        {"1234 5678 901 532 123 45 67", "1234 5678 [REDACTED-TC] 67"},
        {"532 123 45 67 532 123 45 67", "[REDACTED-PHONE][REDACTED-PHONE]"},
        {"532 123 45 67532 123 45 67", "532 123 45 [REDACTED-ID] 123 45 67"},
        {"5 5 532 123 45 67", "5 5[REDACTED-PHONE]"},
        {"55321234567", "[REDACTED-TC]"},
        {"532.123.45.67.", "[REDACTED-PHONE]."},
        {"ş532 123 45 67", "ş532 123 45 67"},
        {"TR33 0006 1005 1978 6457 8413 26", "TR33 0006 1005 1978 6457 8413 26"},
        {"TR330006100519786457841326", "TR330006100519786457841326"},
        {"123 456 789 012", "123 456 789 012"},
        {"1234 5678 9012", "1234 5678 9012"},
        {"12 345 678 90", "12 345 678 90"},
        {"1234 5678 901 2", "[REDACTED-TC] 2"},
        {"123 456 789 01.5", "[REDACTED-TC].5"},
        {"0532 123 45 6", "0532 123 45 6"},
        {"5321234567 ", "[REDACTED-PHONE] "},
        {" 5321234567", " [REDACTED-PHONE]"},
        {"\t532 123 45 67", "\t[REDACTED-PHONE]"},
        {"532 123 45 67\n", "[REDACTED-PHONE]\n"},
    };
    for (const auto variant : detail::scan_variants()) {
        SCOPED_TRACE(variant);
        ASSERT_TRUE(detail::use_scan(variant));
        for (const auto& c : kCases) {
            EXPECT_EQ(redact(c.in), c.out) << "input: " << c.in;
            EXPECT_EQ(detail::redact_by_patterns(c.in), c.out) << "input: " << c.in;
        }
    }
    ASSERT_TRUE(detail::use_scan(detail::scan_variants().front()));
}

// The words the scan looks for and the digits a mobile number may start with, at every place in
// a block of each scan width (a word's second or third letter in the next block, or past the end
// of the text when the text is cut there), under each way of reading a text.
TEST(Redact, WordsAndNumbersAcrossBlockEdges) {
    static const std::vector<Case> kCases = {
        {"Bearer abcdefghij", "Bearer [REDACTED-SECRET]"},
        {"BEARER abcdefgh", "BEARER [REDACTED-SECRET]"},
        {"basic dXNlcjpwYXNz", "basic [REDACTED-SECRET]"},
        {"bayt bekleme bakiye abcdefghij", "bayt bekleme bakiye abcdefghij"},
        {"beabas bea abcdefghij", "beabas bea abcdefghij"},
        {"token=abcd", "token=[REDACTED-SECRET]"},
        {"protokol=5", "protokol=5"},
        {"sessionId=xyz", "sessionId=[REDACTED-SECRET]"},
        {"SECRET: x1", "SECRET: [REDACTED-SECRET]"},
        {"şifre=abc", "şifre=[REDACTED-SECRET]"},
        {"pwd=1", "pwd=[REDACTED-SECRET]"},
        {"Pass=1", "Pass=[REDACTED-SECRET]"},
        {"parola Gizli123", "parola [REDACTED-SECRET]"},
        {"apikey=k", "apikey=[REDACTED-SECRET]"},
        {"0532 123 45 67", "[REDACTED-PHONE]"},
        {"0 532 123 45 67", "[REDACTED-PHONE]"},
        {"+90 532 123 45 67", "+90[REDACTED-PHONE]"},
        {"+905321234567", "+[REDACTED-ID]"},
        {"x+905321234567", "x[REDACTED-PHONE]"},
        {"x+90 532 123 45 67", "x[REDACTED-PHONE]"},
        {"532 123 45 67", "[REDACTED-PHONE]"},
        {"9 0532 123 45 67", "9 [REDACTED-PHONE]"},
        {"Authorization: Token abcdefgh", "Authorization: Token [REDACTED-SECRET]"},
        {R"(authorization='Digest username="dr1", nc=00000001, response=\"ab\", x)",
         "authorization='Digest [REDACTED-SECRET], x"},
        {"AUTHORIZATION = digest =x", "AUTHORIZATION = digest [REDACTED-SECRET]"},
        {"hbysPw=1 _pw: 2 pid 48213 12345678-9abc-4def-8123-456789012345",
         "hbysPw=[REDACTED-SECRET] _pw: [REDACTED-SECRET] pid 48213 "
         "12345678-9abc-4def-8123-456789012345"},
        {"password: token abc", "password: [REDACTED-SECRET]"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(detail::redact_by_patterns(c.in), c.out) << "input: " << c.in;
    }
    // Each text after 0 to 40 bytes, and cut after each of its bytes.
    std::vector<std::string> inputs;
    for (const auto& c : kCases) {
        for (std::size_t before = 0; before <= 40; ++before) {
            std::string padding;
            for (std::size_t i = 0; i < before; ++i) padding += i % 2 ? ' ' : '.';
            for (std::size_t cut = 1; cut <= c.in.size(); ++cut)
                inputs.push_back(padding + c.in.substr(0, cut));
        }
    }
    std::vector<std::string> want;
    for (const auto& in : inputs) want.push_back(detail::redact_by_patterns(in));
    expect_every_scan_writes(inputs, want);
}

TEST(Redact, IsIdempotent) {
    std::vector<std::string> inputs;
    for (const auto& c : cases()) inputs.push_back(c.in);
    // Concatenations make rules meet across former boundaries.
    for (std::size_t i = 0; i + 1 < cases().size(); ++i)
        inputs.push_back(cases()[i].in + " " + cases()[i + 1].in);
    for (const auto& in : inputs) {
        std::string once = redact(in);
        EXPECT_EQ(redact(once), once) << "input: " << in;
    }
}

TEST(Redact, LongLinesAndManyThreads) {
    std::string line;
    for (int i = 0; i < 4000; ++i) line += "hasta 12345678901 password=abc ali@b.co ";
    std::string expected;
    for (int i = 0; i < 4000; ++i)
        expected += "hasta [REDACTED-TC] password=[REDACTED-SECRET] [REDACTED-EMAIL] ";
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { ok[t] = redact(line) == expected; });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
}

TEST(RedactJsonWithKeys, MasksWhatSecretLookingKeysHold) {
    struct Case {
        json in;
        json out;
    };
    const std::vector<Case> cases = {
        {{{"password", "Gizli123"}}, {{"password", "[REDACTED-SECRET]"}}},
        {{{"accessToken", "eyJhbGciOi"}, {"refresh_token", "r"}},
         {{"accessToken", "[REDACTED-SECRET]"}, {"refresh_token", "[REDACTED-SECRET]"}}},
        {{{"Authorization", "Bearer abc"}, {"cookie", "JSESSIONID=1"}, {"pin", 1234}},
         {{"Authorization", "[REDACTED-SECRET]"}, {"cookie", "[REDACTED-SECRET]"}, {"pin", 1234}}},
        {{{"hbysŞifre", "x"}, {"apiKey", 42}, {"clientSecret", 1.5}},
         {{"hbysŞifre", "[REDACTED-SECRET]"},
          {"apiKey", "[REDACTED-SECRET]"},
          {"clientSecret", "[REDACTED-SECRET]"}}},
        // everything below such a key; booleans, null, empty texts and the structure stay
        {{{"session", {{"tokens", {{"access", "a1"}, {"list", {"b", 2, true, nullptr, ""}}}}}}},
         {{"session",
           {{"tokens",
             {{"access", "[REDACTED-SECRET]"},
              {"list", {"[REDACTED-SECRET]", "[REDACTED-SECRET]", true, nullptr, ""}}}}}}}},
        {{{"passwordVisible", false}, {"token", nullptr}},
         {{"passwordVisible", false}, {"token", nullptr}}},
        // keys named as keys
        {{{"masterKey", "a2V5"}, {"privateKey", {{"d", "x"}}}, {"signing_key", 7}, {"KEYS", "k"}},
         {{"masterKey", "[REDACTED-SECRET]"},
          {"privateKey", {{"d", "[REDACTED-SECRET]"}}},
          {"signing_key", "[REDACTED-SECRET]"},
          {"KEYS", "[REDACTED-SECRET]"}}},
        {{{"monkey", "m"}, {"keyboard", "k"}, {"publicKeyShown", true}},
         {{"monkey", "m"}, {"keyboard", "k"}, {"publicKeyShown", true}}},
        // credentials, and passwords by their short name, at any depth
        {{{"credentials", {{"pw", "Gizli123"}, {"user", "dr1"}}},
          {"hbys", {{"login", {{"pw", "Gizli123"}, {"user", "dr1"}, {"hbysPw", "p"}}}}},
          {"user_pw", "q"},
          {"pwaInstalled", "evet"}},
         {{"credentials", {{"pw", "[REDACTED-SECRET]"}, {"user", "[REDACTED-SECRET]"}}},
          {"hbys",
           {{"login",
             {{"pw", "[REDACTED-SECRET]"}, {"user", "dr1"}, {"hbysPw", "[REDACTED-SECRET]"}}}}},
          {"user_pw", "[REDACTED-SECRET]"},
          {"pwaInstalled", "evet"}}},
        // keys through the rules, none lost where two meet
        {{{"12345678901", {{"ad", "Ayşe"}}}, {"98765432109", 1}, {"[REDACTED-TC]", 2}},
         {{"[REDACTED-TC]", 2}, {"[REDACTED-TC] (2)", {{"ad", "Ayşe"}}}, {"[REDACTED-TC] (3)", 1}}},
        {{{"token=abc", "x"}, {"ali@b.co", {{"password", "p"}}}},
         {{"token=[REDACTED-SECRET]", "[REDACTED-SECRET]"},
          {"[REDACTED-EMAIL]", {{"password", "[REDACTED-SECRET]"}}}}},
        // other keys: the value rules as before
        {{{"note", "tc 12345678901"}, {"count", 12345}, {"user", {{"mail", "a@b.co"}}}},
         {{"note", "tc [REDACTED-TC]"},
          {"count", 12345},
          {"user", {{"mail", "[REDACTED-EMAIL]"}}}}},
        {json::array({{{"password", "p"}}, "password=x"}),
         json::array({{{"password", "[REDACTED-SECRET]"}}, "password=[REDACTED-SECRET]"})},
        {"12345", "[REDACTED-ID]"},
    };
    for (const auto& c : cases) {
        json v = c.in;
        redact_json_with_keys(v);
        EXPECT_EQ(v, c.out) << c.in;
    }
}

TEST(RedactJsonWithKeys, DeepNesting) {
    json v = "12345";
    for (int i = 0; i < 100000; ++i) v = json::array({std::move(v)});
    redact_json_with_keys(v);
    const json* p = &v;
    while (p->is_array()) p = &(*p)[0];
    EXPECT_EQ(*p, "[REDACTED-ID]");
}

}  // namespace
}  // namespace nuvak
