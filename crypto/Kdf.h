#pragma once
// Base classes of the key derivations that are themselves the secret key
// they derive.
#include "crypto/SecUtils.h"

namespace crypto {

class IKDF : public virtual ISecretKey {
public:
    virtual THashClass GetHashClass() const = 0;
    // Derives KeyLen bytes into the object's own key buffer.
    virtual void DeriveKey(const ISecretKey* Password, const ISecretKey* Salt, int32_t KeyLen) = 0;
    virtual void SetHashClass(THashClass HashClass) = 0;
};

class IPBKDF : public virtual IKDF {
public:
    virtual int32_t Iterations() const = 0;
    virtual void DeriveKeyIterated(const ISecretKey* Password, const ISecretKey* Salt, int32_t Iterations,
                                   int32_t KeyLen) = 0;
    virtual void SetIterations(int32_t Value) = 0;
};

class TKDF : public TSecretKey, public virtual IKDF {
public:
    explicit TKDF(std::string AlgorithmName = std::string());
    THashClass GetHashClass() const override { return FHashClass; }
    void SetHashClass(THashClass HashClass) override { FHashClass = HashClass; }

private:
    THashClass FHashClass;
};

class TPBKDF : public TKDF, public virtual IPBKDF {
public:
    explicit TPBKDF(std::string AlgorithmName = std::string());
    int32_t Iterations() const override { return FIterations; }
    void SetIterations(int32_t Value) override { FIterations = Value; }
    // DeriveKeyIterated with the object's iteration count.
    void DeriveKey(const ISecretKey* Password, const ISecretKey* Salt, int32_t KeyLen) override;

private:
    int32_t FIterations = 1;
};

}  // namespace crypto
