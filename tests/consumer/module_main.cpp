// The program that loads the consumer built as a shared object.

extern "C" int consumer_run();

int main()
{
    return consumer_run();
}
