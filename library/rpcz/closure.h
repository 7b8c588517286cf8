/*
 * Defines a callback interface with one virtual run, and templates that bind a plain function to
 * up to five stored arguments or a member function to up to two. Each factory pair makes the same
 * closure type and differs only in the self-deleting flag: a self-deleting closure frees itself
 * when its run returns, and a permanent one stays for its creator to delete and can run
 * repeatedly. Arguments are copied into the closure when it is made, so later changes to the
 * caller's variables do not reach the call.
 */
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace rpcz {

// A callback. Completion closures of calls are one-shot: run() deletes them,
// so the caller must not touch one after handing it over.
class closure {
 public:
  // Virtual so that the delete in run, through a closure pointer, destroys the concrete template
  // together with its stored arguments.
  virtual ~closure();
  virtual void run() = 0;
};

namespace internal {

// Arguments are stored decayed: a const std::string& parameter keeps its own std::string, and an
// array or function argument is stored as a pointer. The target receives that stored copy, by
// reference when its parameter is one.
template <typename T>
using stored_t = typename std::decay<T>::type;

class function_closure_0 : public closure {
 public:
  typedef void (*function_type)();
  function_closure_0(function_type function, bool self_deleting)
      : function_(function), self_deleting_(self_deleting) {}
  // The unique_ptr is empty for a permanent closure. For a self-deleting one it deletes this at
  // scope exit, after function_ has returned or thrown, so the call can still read the members;
  // such a closure can therefore run only once.
  void run() override {
    // Freed after the call, also when the call throws.
    std::unique_ptr<closure> self(self_deleting_ ? this : nullptr);
    function_();
  }

 private:
  function_type function_;
  // True for closures from new_callback, false for those from new_permanent_callback.
  bool self_deleting_;
};

template <typename A1>
class function_closure_1 : public closure {
 public:
  typedef void (*function_type)(A1);
  // a1 arrives already converted to the stored type, so the conversion from the caller's argument
  // happens once, when the closure is made.
  function_closure_1(function_type function, bool self_deleting, stored_t<A1> a1)
      : function_(function), self_deleting_(self_deleting), a1_(a1) {}
  void run() override {
    std::unique_ptr<closure> self(self_deleting_ ? this : nullptr);
    // a1_ is passed as an lvalue: a by-value parameter gets a fresh copy on each run, and a
    // reference parameter refers to the member, which lives until the closure is deleted.
    function_(a1_);
  }

 private:
  function_type function_;
  bool self_deleting_;
  stored_t<A1> a1_;
};

template <typename A1, typename A2>
class function_closure_2 : public closure {
 public:
  typedef void (*function_type)(A1, A2);
  function_closure_2(function_type function, bool self_deleting, stored_t<A1> a1, stored_t<A2> a2)
      : function_(function), self_deleting_(self_deleting), a1_(a1), a2_(a2) {}
  void run() override {
    std::unique_ptr<closure> self(self_deleting_ ? this : nullptr);
    function_(a1_, a2_);
  }

 private:
  function_type function_;
  bool self_deleting_;
  stored_t<A1> a1_;
  stored_t<A2> a2_;
};

// The three-, four- and five-argument forms repeat the pattern; constructor parameters are taken
// by value and copied again into the members.
template <typename A1, typename A2, typename A3>
class function_closure_3 : public closure {
 public:
  typedef void (*function_type)(A1, A2, A3);
  function_closure_3(function_type function, bool self_deleting, stored_t<A1> a1, stored_t<A2> a2,
                     stored_t<A3> a3)
      : function_(function), self_deleting_(self_deleting), a1_(a1), a2_(a2), a3_(a3) {}
  void run() override {
    std::unique_ptr<closure> self(self_deleting_ ? this : nullptr);
    function_(a1_, a2_, a3_);
  }

 private:
  function_type function_;
  bool self_deleting_;
  stored_t<A1> a1_;
  stored_t<A2> a2_;
  stored_t<A3> a3_;
};

template <typename A1, typename A2, typename A3, typename A4>
class function_closure_4 : public closure {
 public:
  typedef void (*function_type)(A1, A2, A3, A4);
  function_closure_4(function_type function, bool self_deleting, stored_t<A1> a1, stored_t<A2> a2,
                     stored_t<A3> a3, stored_t<A4> a4)
      : function_(function), self_deleting_(self_deleting), a1_(a1), a2_(a2), a3_(a3), a4_(a4) {}
  void run() override {
    std::unique_ptr<closure> self(self_deleting_ ? this : nullptr);
    function_(a1_, a2_, a3_, a4_);
  }

 private:
  function_type function_;
  bool self_deleting_;
  stored_t<A1> a1_;
  stored_t<A2> a2_;
  stored_t<A3> a3_;
  stored_t<A4> a4_;
};

template <typename A1, typename A2, typename A3, typename A4, typename A5>
class function_closure_5 : public closure {
 public:
  typedef void (*function_type)(A1, A2, A3, A4, A5);
  function_closure_5(function_type function, bool self_deleting, stored_t<A1> a1, stored_t<A2> a2,
                     stored_t<A3> a3, stored_t<A4> a4, stored_t<A5> a5)
      : function_(function),
        self_deleting_(self_deleting),
        a1_(a1),
        a2_(a2),
        a3_(a3),
        a4_(a4),
        a5_(a5) {}
  void run() override {
    std::unique_ptr<closure> self(self_deleting_ ? this : nullptr);
    function_(a1_, a2_, a3_, a4_, a5_);
  }

 private:
  function_type function_;
  bool self_deleting_;
  stored_t<A1> a1_;
  stored_t<A2> a2_;
  stored_t<A3> a3_;
  stored_t<A4> a4_;
  stored_t<A5> a5_;
};

// Holds a raw pointer to the object without owning it: the object must exist whenever run is
// called, and a self-deleting closure deletes only itself, never the object.
template <typename C>
class method_closure_0 : public closure {
 public:
  typedef void (C::*method_type)();
  method_closure_0(C* object, method_type method, bool self_deleting)
      : object_(object), method_(method), self_deleting_(self_deleting) {}
  // The call goes through the member pointer, so a virtual method dispatches on the object's
  // dynamic type.
  void run() override {
    std::unique_ptr<closure> self(self_deleting_ ? this : nullptr);
    (object_->*method_)();
  }

 private:
  C* object_;
  method_type method_;
  bool self_deleting_;
};

template <typename C, typename A1>
class method_closure_1 : public closure {
 public:
  typedef void (C::*method_type)(A1);
  // As with function closures, the argument is stored decayed and copied when the closure is made.
  method_closure_1(C* object, method_type method, bool self_deleting, stored_t<A1> a1)
      : object_(object), method_(method), self_deleting_(self_deleting), a1_(a1) {}
  void run() override {
    std::unique_ptr<closure> self(self_deleting_ ? this : nullptr);
    (object_->*method_)(a1_);
  }

 private:
  C* object_;
  method_type method_;
  bool self_deleting_;
  stored_t<A1> a1_;
};

template <typename C, typename A1, typename A2>
class method_closure_2 : public closure {
 public:
  typedef void (C::*method_type)(A1, A2);
  method_closure_2(C* object, method_type method, bool self_deleting, stored_t<A1> a1, stored_t<A2> a2)
      : object_(object), method_(method), self_deleting_(self_deleting), a1_(a1), a2_(a2) {}
  void run() override {
    std::unique_ptr<closure> self(self_deleting_ ? this : nullptr);
    (object_->*method_)(a1_, a2_);
  }

 private:
  C* object_;
  method_type method_;
  bool self_deleting_;
  stored_t<A1> a1_;
  stored_t<A2> a2_;
};

}  // namespace internal

// Factories. new_callback makes a one-shot closure that deletes itself after
// running; new_permanent_callback one that its creator deletes.

inline closure* new_callback(void (*function)()) {
  // The only factory pair without templates, since there is nothing to deduce.
  return new internal::function_closure_0(function, true);
}
inline closure* new_permanent_callback(void (*function)()) {
  return new internal::function_closure_0(function, false);
}

// A1 is deduced from the function's parameter and P1 from the argument, each on its own, so an
// argument of another type is accepted when it converts to stored_t<A1>. Example: for void
// f(std::string), new_callback(f, "id") stores std::string("id").
template <typename A1, typename P1>
closure* new_callback(void (*function)(A1), P1&& p1) {
  return new internal::function_closure_1<A1>(function, true, std::forward<P1>(p1));
}
template <typename A1, typename P1>
closure* new_permanent_callback(void (*function)(A1), P1&& p1) {
  // The permanent form survives run; whoever created it deletes it through the closure pointer.
  return new internal::function_closure_1<A1>(function, false, std::forward<P1>(p1));
}

template <typename A1, typename A2, typename P1, typename P2>
closure* new_callback(void (*function)(A1, A2), P1&& p1, P2&& p2) {
  return new internal::function_closure_2<A1, A2>(function, true, std::forward<P1>(p1), std::forward<P2>(p2));
}
template <typename A1, typename A2, typename P1, typename P2>
closure* new_permanent_callback(void (*function)(A1, A2), P1&& p1, P2&& p2) {
  return new internal::function_closure_2<A1, A2>(function, false, std::forward<P1>(p1), std::forward<P2>(p2));
}

template <typename A1, typename A2, typename A3, typename P1, typename P2, typename P3>
closure* new_callback(void (*function)(A1, A2, A3), P1&& p1, P2&& p2, P3&& p3) {
  return new internal::function_closure_3<A1, A2, A3>(function, true, std::forward<P1>(p1), std::forward<P2>(p2),
                                                      std::forward<P3>(p3));
}
template <typename A1, typename A2, typename A3, typename P1, typename P2, typename P3>
closure* new_permanent_callback(void (*function)(A1, A2, A3), P1&& p1, P2&& p2, P3&& p3) {
  return new internal::function_closure_3<A1, A2, A3>(function, false, std::forward<P1>(p1), std::forward<P2>(p2),
                                                      std::forward<P3>(p3));
}

template <typename A1, typename A2, typename A3, typename A4, typename P1, typename P2, typename P3, typename P4>
closure* new_callback(void (*function)(A1, A2, A3, A4), P1&& p1, P2&& p2, P3&& p3, P4&& p4) {
  return new internal::function_closure_4<A1, A2, A3, A4>(function, true, std::forward<P1>(p1),
                                                          std::forward<P2>(p2), std::forward<P3>(p3),
                                                          std::forward<P4>(p4));
}
template <typename A1, typename A2, typename A3, typename A4, typename P1, typename P2, typename P3, typename P4>
closure* new_permanent_callback(void (*function)(A1, A2, A3, A4), P1&& p1, P2&& p2, P3&& p3, P4&& p4) {
  return new internal::function_closure_4<A1, A2, A3, A4>(function, false, std::forward<P1>(p1),
                                                          std::forward<P2>(p2), std::forward<P3>(p3),
                                                          std::forward<P4>(p4));
}

// Five is the largest plain-function form; a function with more parameters matches no overload.
template <typename A1, typename A2, typename A3, typename A4, typename A5, typename P1, typename P2, typename P3,
          typename P4, typename P5>
closure* new_callback(void (*function)(A1, A2, A3, A4, A5), P1&& p1, P2&& p2, P3&& p3, P4&& p4, P5&& p5) {
  return new internal::function_closure_5<A1, A2, A3, A4, A5>(function, true, std::forward<P1>(p1),
                                                              std::forward<P2>(p2), std::forward<P3>(p3),
                                                              std::forward<P4>(p4), std::forward<P5>(p5));
}
template <typename A1, typename A2, typename A3, typename A4, typename A5, typename P1, typename P2, typename P3,
          typename P4, typename P5>
closure* new_permanent_callback(void (*function)(A1, A2, A3, A4, A5), P1&& p1, P2&& p2, P3&& p3, P4&& p4,
                                P5&& p5) {
  return new internal::function_closure_5<A1, A2, A3, A4, A5>(function, false, std::forward<P1>(p1),
                                                              std::forward<P2>(p2), std::forward<P3>(p3),
                                                              std::forward<P4>(p4), std::forward<P5>(p5));
}

// C is deduced from both the object pointer and the member pointer, so the two must agree exactly;
// a derived-object pointer with a base-class method needs a cast first.
template <typename C>
closure* new_callback(C* object, void (C::*method)()) {
  return new internal::method_closure_0<C>(object, method, true);
}
template <typename C>
closure* new_permanent_callback(C* object, void (C::*method)()) {
  return new internal::method_closure_0<C>(object, method, false);
}

// Method closures stop at two bound arguments.
template <typename C, typename A1, typename P1>
closure* new_callback(C* object, void (C::*method)(A1), P1&& p1) {
  return new internal::method_closure_1<C, A1>(object, method, true, std::forward<P1>(p1));
}
template <typename C, typename A1, typename P1>
closure* new_permanent_callback(C* object, void (C::*method)(A1), P1&& p1) {
  return new internal::method_closure_1<C, A1>(object, method, false, std::forward<P1>(p1));
}

template <typename C, typename A1, typename A2, typename P1, typename P2>
closure* new_callback(C* object, void (C::*method)(A1, A2), P1&& p1, P2&& p2) {
  return new internal::method_closure_2<C, A1, A2>(object, method, true, std::forward<P1>(p1), std::forward<P2>(p2));
}
// Neither form takes ownership of the object pointer.
template <typename C, typename A1, typename A2, typename P1, typename P2>
closure* new_permanent_callback(C* object, void (C::*method)(A1, A2), P1&& p1, P2&& p2) {
  return new internal::method_closure_2<C, A1, A2>(object, method, false, std::forward<P1>(p1),
                                                   std::forward<P2>(p2));
}

}  // namespace rpcz
