/*
 * Decides whether a 32-byte Ed25519 public key names a curve point whose order is exactly the main
 * group's prime. The key is decoded to a point, multiplied by that prime through repeated
 * additions, and the product must be the neutral point. All arithmetic goes through one Field
 * whose failure flag stays set once raised. Its operations accept null operands, so calls can be
 * chained and the flag tested afterwards, before a result is used.
 */
#include "platform/tools/codesign/KeyPoint.h"

#include <algorithm>
#include <memory>

#include <openssl/bn.h>

namespace cvii::codesign {

namespace {

struct NumberFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct ContextFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using Number = std::unique_ptr<BIGNUM, NumberFree>;

// The curve's constants, big-endian hexadecimal: the field's prime p = 2^255 - 19, 2d for the curve
// -x^2 + y^2 = 1 + d x^2 y^2, the main group's prime order, a square root of -1 and (p + 3) / 8 for square roots.
constexpr const char* kPrime = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
// d itself, needed to recover x when decoding; additions use the doubled value.
constexpr const char* kD = "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3";
// Reduced modulo p: twice kD is a406...f146, which exceeds p, and subtracting p leaves
// 2406...f159.
constexpr const char* kTwoD = "2406d9dc56dffce7198e80f2eef3d13000e0149a8283b156ebd69b9426b2f159";
constexpr const char* kGroupOrder = "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed";
constexpr const char* kRootOfMinusOne = "2b8324804fc1df0b2b4d00993dfbd7a72f431806ad2fe478c4ee1b274a0ea0b0";
// (2^255 - 16) / 8 = 2^252 - 2.
constexpr const char* kRootExponent = "0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe";

// Arithmetic modulo p. A step that fails (only for want of memory) marks the whole computation failed.
class Field {
public:
    Field()
        : context_(BN_CTX_new())
        , prime_(constant(kPrime))
    {
        failed_ = failed_ || !context_ || !prime_;
    }

    bool failed() const { return failed_; }
    const BIGNUM* prime() const { return prime_.get(); }

    Number constant(const char* hex)
    {
        // Starting from null makes BN_hex2bn allocate the number, which the returned Number then
        // owns.
        BIGNUM* number = nullptr;
        if (BN_hex2bn(&number, hex) == 0) {
            failed_ = true;
        }
        return Number(number);
    }
    Number number(unsigned long value)
    {
        Number result = fresh();
        if (!result || BN_set_word(result.get(), value) != 1) {
            failed_ = true;
        }
        return result;
    }

    Number mul(const BIGNUM* a, const BIGNUM* b) { return apply(BN_mod_mul, a, b); }
    Number add(const BIGNUM* a, const BIGNUM* b) { return apply(BN_mod_add, a, b); }
    Number sub(const BIGNUM* a, const BIGNUM* b) { return apply(BN_mod_sub, a, b); }
    Number pow(const BIGNUM* a, const BIGNUM* e) { return apply(BN_mod_exp, a, e); }
    Number inverse(const BIGNUM* a)
    {
        // Zero has no inverse and would also raise the flag.
        Number result(failed_ || a == nullptr ? nullptr : BN_mod_inverse(nullptr, a, prime_.get(), context_.get()));
        failed_ = failed_ || !result;
        return result;
    }
    bool equal(const BIGNUM* a, const BIGNUM* b) const
    {
        // Compares plain values, so both sides must already be reduced to 0..p-1, as the modular
        // operations leave them. After a failure the answer is false, which therefore does not
        // prove a difference.
        return !failed_ && a != nullptr && b != nullptr && BN_cmp(a, b) == 0;
    }
    bool isZero(const BIGNUM* a) const { return !failed_ && a != nullptr && BN_is_zero(a) == 1; }
    bool isOdd(const BIGNUM* a) const { return !failed_ && a != nullptr && BN_is_odd(a) == 1; }

private:
    Number fresh()
    {
        Number number(BN_new());
        failed_ = failed_ || !number;
        return number;
    }
    using Operation = int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*);
    // After a failure the result may be null or hold no meaningful value; passing it on is
    // allowed, since the flag is already set.
    Number apply(Operation operation, const BIGNUM* a, const BIGNUM* b)
    {
        Number result = fresh();
        if (failed_ || a == nullptr || b == nullptr ||
            operation(result.get(), a, b, prime_.get(), context_.get()) != 1) {
            failed_ = true;
        }
        return result;
    }

    // Must be declared before prime_: members are initialized in this order, and constant() may
    // set the flag while prime_ is being built.
    bool failed_ = false;
    std::unique_ptr<BN_CTX, ContextFree> context_;
    Number prime_;
};

// A point in extended coordinates: x = X/Z, y = Y/Z, x y = T/Z.
struct Point {
    Number x, y, z, t;
};

// The sum of two points (the unified formula for a = -1, complete on this curve, so it also doubles).
Point sum(Field& field, const Point& p, const Point& q, const BIGNUM* twoD)
{
    // The inner temporaries live until the whole expression ends, so the raw pointers taken from
    // them stay valid during the outer call.
    const Number a = field.mul(field.sub(p.y.get(), p.x.get()).get(), field.sub(q.y.get(), q.x.get()).get());
    const Number b = field.mul(field.add(p.y.get(), p.x.get()).get(), field.add(q.y.get(), q.x.get()).get());
    const Number c = field.mul(field.mul(p.t.get(), twoD).get(), q.t.get());
    const Number zz = field.mul(p.z.get(), q.z.get());
    const Number d = field.add(zz.get(), zz.get());
    const Number e = field.sub(b.get(), a.get());
    const Number f = field.sub(d.get(), c.get());
    const Number g = field.add(d.get(), c.get());
    const Number h = field.add(b.get(), a.get());
    // Keeping Z as a separate denominator avoids a modular inversion in each addition.
    return Point{
        field.mul(e.get(), f.get()),
        field.mul(g.get(), h.get()),
        field.mul(f.get(), g.get()),
        field.mul(e.get(), h.get())};
}

bool isNeutral(const Field& field, const Point& p)
{
    // Y is compared with Z, not with 1, because coordinates are scaled: doubling (0, 1, 1, 0)
    // gives (0, 4, 4, 0), still the neutral point x = 0, y = 1.
    return field.isZero(p.x.get()) && field.equal(p.y.get(), p.z.get());
}

// Decodes RFC 8032's encoding: the point, or nothing when the encoding is not canonical or names no curve point.
std::unique_ptr<Point> decode(Field& field, std::array<std::uint8_t, 32> bytes)
{
    // The encoding is little-endian: the last byte's top bit is the sign of x, and the other 255
    // bits are y.
    const bool negative = (bytes[31] & 0x80U) != 0;
    bytes[31] &= 0x7FU;
    // BN_bin2bn reads big-endian.
    std::reverse(bytes.begin(), bytes.end());
    Number y(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    // The 19 values from p to 2^255 - 1 also fit in 255 bits and would be second encodings of 0 to
    // 18.
    if (!y || BN_cmp(y.get(), field.prime()) >= 0) {
        return nullptr;
    }
    const Number one = field.number(1);
    const Number yy = field.mul(y.get(), y.get());
    // The curve equation solved for x: x^2 = (y^2 - 1) / (d y^2 + 1). The divisor is never zero,
    // because -1/d is not a square modulo p.
    const Number u = field.sub(yy.get(), one.get());
    const Number v = field.add(field.mul(field.constant(kD).get(), yy.get()).get(), one.get());
    const Number xx = field.mul(u.get(), field.inverse(v.get()).get());
    // If xx has a root, this power squares to xx or to -xx. In the second case the factor sqrt(-1)
    // corrects it; if that fails too, no point has this y.
    Number x = field.pow(xx.get(), field.constant(kRootExponent).get());
    if (!field.equal(field.mul(x.get(), x.get()).get(), xx.get())) {
        x = field.mul(x.get(), field.constant(kRootOfMinusOne).get());
        if (!field.equal(field.mul(x.get(), x.get()).get(), xx.get())) {
            return nullptr;
        }
    }
    // Zero has no negative, so y = 1 with the sign bit set is refused.
    if (field.failed() || (field.isZero(x.get()) && negative)) {
        return nullptr;
    }
    // The sign is the parity of x. As p is odd, x and p - x differ in parity: 4 becomes p - 4,
    // which is odd.
    if (field.isOdd(x.get()) != negative) {
        x = field.sub(field.number(0).get(), x.get());
    }
    // Computed after the sign is settled and before x and y are moved from.
    Number t = field.mul(x.get(), y.get());
    return std::make_unique<Point>(Point{std::move(x), std::move(y), field.number(1), std::move(t)});
}

} // namespace

bool isFullOrderPublicKey(const std::array<std::uint8_t, 32>& key)
{
    Field field;
    const std::unique_ptr<Point> point = decode(field, key);
    // The neutral point must be excluded here, since any multiple of it is neutral and it would
    // pass the final test.
    if (!point || field.failed() || isNeutral(field, *point)) {
        return false;
    }
    const Number order = field.constant(kGroupOrder);
    const Number twoD = field.constant(kTwoD);
    // Starts at the neutral point and works from the highest bit down: double, then add the point
    // where the bit is set. A factor of 5, binary 101, would go through P, 2P, 4P and 5P.
    Point multiple{field.number(0), field.number(1), field.number(1), field.number(0)};
    for (int bit = BN_num_bits(order.get()) - 1; bit >= 0 && !field.failed(); --bit) {
        multiple = sum(field, multiple, multiple, twoD.get());
        if (BN_is_bit_set(order.get(), bit) == 1) {
            multiple = sum(field, multiple, *point, twoD.get());
        }
    }
    // As the factor is prime, a non-neutral point that it takes to neutral has exactly that order.
    // Points of order 2, 4 or 8, or with such a component, end elsewhere.
    return !field.failed() && isNeutral(field, multiple);
}

} // namespace cvii::codesign
