// The server's fault codes, one row per code: each family's codes are its prefix ("account.",
// "service.", "mail.") followed by the row's name. The families declare one constant per row
// (AccountServiceException::AUTH_FAILED == L"account.AUTH_FAILED"), so a name and its text cannot
// disagree.
#pragma once

#define KVX_ACCOUNT_FAULT_CODES(X)                                                                                     \
    X(AUTH_FAILED)                                                                                                     \
    X(CHANGE_PASSWORD)                                                                                                 \
    X(PASSWORD_LOCKED)                                                                                                 \
    X(PASSWORD_CHANGE_TOO_SOON)                                                                                        \
    X(PASSWORD_RECENTLY_USED)                                                                                          \
    X(INVALID_PASSWORD)                                                                                                \
    X(INVALID_ATTR_NAME)                                                                                               \
    X(INVALID_ATTR_VALUE)                                                                                              \
    X(MULTIPLE_ACCOUNTS_MATCHED)                                                                                       \
    X(NO_SUCH_ACCOUNT)                                                                                                 \
    X(NO_SUCH_ALIAS)                                                                                                   \
    X(NO_SUCH_GROUP)                                                                                                   \
    X(NO_SUCH_DOMAIN)                                                                                                  \
    X(NO_SUCH_COS)                                                                                                     \
    X(NO_SUCH_SERVER)                                                                                                  \
    X(NO_SUCH_DISTRIBUTION_LIST)                                                                                       \
    X(NO_SUCH_MEMBER)                                                                                                  \
    X(MEMBER_EXISTS)                                                                                                   \
    X(ACCOUNT_EXISTS)                                                                                                  \
    X(DOMAIN_EXISTS)                                                                                                   \
    X(DOMAIN_NOT_EMPTY)                                                                                                \
    X(COS_EXISTS)                                                                                                      \
    X(SERVER_EXISTS)                                                                                                   \
    X(DISTRIBUTION_LIST_EXISTS)                                                                                        \
    X(MAINTENANCE_MODE)                                                                                                \
    X(ACCOUNT_INACTIVE)                                                                                                \
    X(TWO_FACTOR_AUTH_FAILED)                                                                                          \
    X(TWO_FACTOR_SETUP_REQUIRED)

#define KVX_SERVICE_FAULT_CODES(X)                                                                                     \
    X(FAILURE)                                                                                                         \
    X(INVALID_REQUEST)                                                                                                 \
    X(UNKNOWN_DOCUMENT)                                                                                                \
    X(PARSE_ERROR)                                                                                                     \
    X(TEMPORARILY_UNAVAILABLE)                                                                                         \
    X(PERM_DENIED)                                                                                                     \
    X(AUTH_REQUIRED)                                                                                                   \
    X(AUTH_EXPIRED)                                                                                                    \
    X(WRONG_HOST)                                                                                                      \
    X(NON_READONLY_OPERATION_DENIED)                                                                                   \
    X(PROXY_ERROR)                                                                                                     \
    X(TOO_MANY_HOPS)

#define KVX_MAIL_FAULT_CODES(X)                                                                                        \
    X(MAINTENANCE)                                                                                                     \
    X(NO_SUCH_MBOX)                                                                                                    \
    X(NO_SUCH_ITEM)                                                                                                    \
    X(NO_SUCH_CONV)                                                                                                    \
    X(NO_SUCH_MSG)                                                                                                     \
    X(NO_SUCH_PART)                                                                                                    \
    X(NO_SUCH_CONTACT)                                                                                                 \
    X(NO_SUCH_FOLDER)                                                                                                  \
    X(NO_SUCH_NOTE)                                                                                                    \
    X(NO_SUCH_TASK)                                                                                                    \
    X(NO_SUCH_APPT)                                                                                                    \
    X(NO_SUCH_DOC)                                                                                                     \
    X(NO_SUCH_TAG)                                                                                                     \
    X(NO_SUCH_UPLOAD)                                                                                                  \
    X(SCAN_ERROR)                                                                                                      \
    X(UPLOAD_REJECTED)                                                                                                 \
    X(TOO_MANY_TAGS)                                                                                                   \
    X(TOO_MANY_UPLOADS)                                                                                                \
    X(TOO_MANY_CONTACTS)                                                                                               \
    X(UNABLE_TO_IMPORT_CONTACTS)                                                                                       \
    X(QUOTA_EXCEEDED)                                                                                                  \
    X(INVALID_ID)                                                                                                      \
    X(INVALID_NAME)                                                                                                    \
    X(WRONG_MAILBOX)                                                                                                   \
    X(CANNOT_CONTAIN)                                                                                                  \
    X(CANNOT_COPY)                                                                                                     \
    X(CANNOT_TAG)                                                                                                      \
    X(CANNOT_PARENT)                                                                                                   \
    X(IS_NOT_CHILD)                                                                                                    \
    X(MODIFY_CONFLICT)                                                                                                 \
    X(IMMUTABLE_OBJECT)                                                                                                \
    X(ALREADY_EXISTS)                                                                                                  \
    X(QUERY_PARSE_ERROR)                                                                                               \
    X(MESSAGE_PARSE_ERROR)                                                                                             \
    X(ICALENDAR_PARSE_ERROR)                                                                                           \
    X(NO_SUCH_APPOINTMENT)                                                                                             \
    X(MUST_BE_ORGANIZER)                                                                                               \
    X(CANNOT_CANCEL_INSTANCE_OF_EXCEPTION)                                                                             \
    X(INVITE_OUT_OF_DATE)                                                                                              \
    X(SEND_FAILURE)                                                                                                    \
    X(MUST_RESYNC)

// A constant member per code: static const wchar_t *const AUTH_FAILED; and its definition.
#define KVX_RPC_FAULT_CODE_MEMBER(Code) static const wchar_t *const Code;
#define KVX_RPC_FAULT_CODE_DEFINE(Family, prefix, Code) const wchar_t *const Family::Code = prefix #Code;

// A fault class of a family, named after its code: it reads nothing beyond its family.
#define KVX_RPC_DECLARE_FAULT(Family, Code)                                                                            \
    class KVXRPC_API Family##_##Code : public Family {                                                                \
    public:                                                                                                            \
        explicit Family##_##Code(IXMLDOMDocument2 *document);                                                         \
        ~Family##_##Code() override;                                                                                   \
    };
#define KVX_RPC_DEFINE_FAULT(Family, Code)                                                                             \
    Family##_##Code::Family##_##Code(IXMLDOMDocument2 *document) : Family(document)                                   \
    {                                                                                                                  \
    }                                                                                                                  \
    Family##_##Code::~Family##_##Code() = default;
