#include "jsonkeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

// Walks the text as JSON, just far enough to see each object's keys; gives up (false) at the
// first thing that is not JSON.
class Scanner
{
public:
    Scanner(const QByteArray &json, int maxDepth)
        : m_json(json)
        , m_maxDepth(maxDepth)
    {}

    std::optional<JsonKeys::Duplicate> run()
    {
        skipSpace();
        value(0);
        return m_found;
    }

private:
    bool atEnd() const { return m_at >= m_json.size(); }
    char peek() const { return atEnd() ? '\0' : m_json.at(m_at); }

    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    // Returns true to stop: a duplicate found, or the text is not JSON.
    bool value(int depth)
    {
        if (depth > m_maxDepth)
            return true;
        switch (peek()) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"': {
            QString ignored;
            return !string(&ignored);
        }
        default:
            return !scalar();
        }
    }

    bool object(int depth)
    {
        ++m_at; // '{'
        QSet<QString> keys;
        skipSpace();
        if (peek() == '}') {
            ++m_at;
            return false;
        }
        for (;;) {
            skipSpace();
            QString key;
            if (peek() != '"' || !string(&key))
                return true;
            if (keys.contains(key)) {
                m_found = JsonKeys::Duplicate{m_path, key};
                return true;
            }
            keys.insert(key);
            skipSpace();
            if (peek() != ':')
                return true;
            ++m_at;
            skipSpace();
            m_path.append(key);
            if (value(depth + 1))
                return true;
            m_path.removeLast();
            skipSpace();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() != '}')
                return true;
            ++m_at;
            return false;
        }
    }

    bool array(int depth)
    {
        ++m_at; // '['
        skipSpace();
        if (peek() == ']') {
            ++m_at;
            return false;
        }
        for (int index = 0;; ++index) {
            skipSpace();
            m_path.append(QStringLiteral("[%1]").arg(index));
            if (value(depth + 1))
                return true;
            m_path.removeLast();
            skipSpace();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() != ']')
                return true;
            ++m_at;
            return false;
        }
    }

    // A string literal; its text, with escapes as JSON reads them ("\u0066ile" is "file").
    bool string(QString *text)
    {
        const int start = m_at++;
        bool escaped = false;
        while (!atEnd()) {
            const char c = m_json.at(m_at++);
            if (c == '\\') {
                escaped = true;
                if (atEnd())
                    return false;
                ++m_at;
            } else if (c == '"') {
                const QByteArray literal = m_json.mid(start, m_at - start);
                if (!escaped) {
                    *text = QString::fromUtf8(literal.mid(1, literal.size() - 2));
                    return true;
                }
                // JSON's own reading of the escapes, rather than a second one here.
                const QJsonDocument doc = QJsonDocument::fromJson('[' + literal + ']');
                if (!doc.isArray() || doc.array().size() != 1)
                    return false;
                *text = doc.array().at(0).toString();
                return true;
            }
        }
        return false;
    }

    // A number, true, false or null: read up to where it ends, and checked by the parser.
    bool scalar()
    {
        const int start = m_at;
        while (!atEnd() && !QByteArray(",]} \t\r\n").contains(peek()))
            ++m_at;
        return m_at > start;
    }

    const QByteArray &m_json;
    const int m_maxDepth;
    int m_at = 0;
    QStringList m_path;
    std::optional<JsonKeys::Duplicate> m_found;
};

} // namespace

namespace JsonKeys {

std::optional<Duplicate> firstDuplicate(const QByteArray &json, int maxDepth)
{
    return Scanner(json, maxDepth).run();
}

} // namespace JsonKeys
